// The words a person reads for each setting ("group ID", "FHD bitrate"),
// and the ranges the devices can hold, for front ends that check a value
// before anything is sent.
#pragma once

#include <cstdint>

#include "devices/update_plan.h"

namespace zentrel {

// "device name", "DHCP", "IP setup", "group ID", "FHD bitrate", ...
const char* SettingWords(SettingId setting);

// A bitrate travels as an unsigned 16-bit count of Kbps.
inline constexpr uint32_t kMaxBitrateKbps = 65535;
// One octet of an IPv4 address.
inline constexpr int kMaxAddressOctet = 255;
// A device name is a 32-byte field.
inline constexpr int kDeviceNameBytes = 32;

}  // namespace zentrel
