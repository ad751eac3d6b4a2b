// The two threads of a scan: ScanWorker runs the discovery scan; ScanMonitor
// moves the progress bar once a second and lists the devices found so far.
// Both reach the page only through the session.
#pragma once

#include <memory>

#include "console/scan_session.h"

namespace zentrel {

// Runs the scan for all devices, then enables Start Scan again.
void ScanWorker(std::shared_ptr<ScanSession> session, int seconds);

// Ticks seconds + 1 times, one second apart: sets the progress bar, then
// appends the names that arrived since the last tick and updates the counts.
void ScanMonitor(std::shared_ptr<ScanSession> session, int seconds);

}  // namespace zentrel
