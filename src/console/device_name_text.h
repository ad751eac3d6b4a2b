// How the console shows a device's name.
#pragma once

#include <QString>

#include "discovery/device_registry.h"

namespace zentrel {

// The name bytes up to the first zero byte, or all 32 when there is none,
// decoded as the system's local 8-bit text (the locale's encoding, UTF-8 on
// most systems), the same decoding the setup pages use.  Bytes that are not
// valid in that encoding show as replacement characters; nothing is read
// past the 32-byte field.
QString DeviceNameText(const DeviceInfo& device);

}  // namespace zentrel
