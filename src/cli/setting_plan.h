// The KEY=VALUE arguments of `set`, checked in full before anything is sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_kind.h"

namespace zentrel::cli {

using Address = std::array<uint8_t, 4>;

// What the installer asked to write.  A field is present only when its key
// was given; values are already in the form the command operations take.
struct SettingPlan {
  std::optional<std::array<uint8_t, 32>> name;
  std::optional<int> dhcp;  // 1 on, 0 off
  std::optional<Address> ip;
  std::optional<Address> netmask;
  std::optional<Address> gateway;
  std::optional<uint16_t> group;
  std::optional<uint32_t> baud;
  std::optional<std::array<uint8_t, 6>> mac;
  // Transmitter
  std::optional<uint16_t> bitrate[3];  // Full HD, HD, SD
  std::optional<int> fhdDownscale;     // output class for a Full HD source: 0, 1, 2
  std::optional<int> hdDownscale;      // output class for an HD source: 1, 2
  std::optional<int> outputPath;       // 0 to 3
  // Receiver
  std::optional<int> screen;  // 1 on, 0 off
  std::optional<int> osd;     // 0 auto, 1 on, 2 off

  bool AnyIpSetupPart() const { return ip || netmask || gateway; }
};

// Fills plan from the arguments.  On the first bad argument returns false
// with a message that names the key and the value.
bool BuildSettingPlan(DeviceKind kind, const std::vector<std::string>& assignments,
                      SettingPlan* plan, std::string* error);

// The keys `set` takes for a kind, in the order they are documented.
std::vector<std::string> SettingKeys(DeviceKind kind);

}  // namespace zentrel::cli
