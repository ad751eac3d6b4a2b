// How the console shows a device's name.
#pragma once

#include <QString>

#include "discovery/device_registry.h"

namespace zentrel {

// The name bytes up to the first zero byte, or all 32 when there is none,
// decoded as UTF-8 whatever the locale (the setup pages send typed names in
// UTF-8 and decode them the same way).  Bytes that are no valid UTF-8 show as
// replacement characters and control characters as their pictures
// (ShownCharacters, devices/wire_text.h); nothing is read past the 32-byte
// field.
QString DeviceNameText(const DeviceInfo& device);

}  // namespace zentrel
