// How the console shows a device's name.
#pragma once

#include <QString>

#include "discovery/device_registry.h"

namespace zentrel {

// The name bytes up to the first zero byte, or all 32 when there is none,
// read as 8-bit text (ISO 8859-1: every byte is one character, so no name
// can fail to decode or run past its field).
QString DeviceNameText(const DeviceInfo& device);

}  // namespace zentrel
