// The discovery scan as the command line runs it.
#pragma once

#include <cstdio>

#include "discovery/device_registry.h"

namespace zentrel::cli {

// Scans for all devices for `seconds` (0 counts as 1, as on the scan page),
// with a progress line on progressOut when it is given.  The caller owns the
// two sorted snapshots and frees them with DeviceArrayFree.
void RunScan(int seconds, FILE* progressOut, DeviceArray* transmitters, DeviceArray* receivers);

}  // namespace zentrel::cli
