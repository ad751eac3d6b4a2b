// The client names the two kinds as the device layer does.
#pragma once

#include "devices/device_kind.h"

namespace zentrel::cli {

using zentrel::DeviceKind;
using zentrel::KindWord;

}  // namespace zentrel::cli
