// What is wrong on a network at a glance: addresses used twice, transmitters
// sharing a group, receivers showing nothing, devices that did not answer.
// The device table of the desktop program and `inventory` of the client
// show the same list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/settings_record.h"
#include "link/socket_port.h"

namespace zentrel {

// What the checks need to know of one found device.
struct FleetMember {
  bool transmitter = false;
  Ipv4Address ip{};
  bool answered = true;  // false: the first read got no answer
  std::optional<MacAddress> mac;
  std::optional<uint16_t> group;
};

enum class FleetWarningType {
  DuplicateIp,
  DuplicateMac,
  SharedGroup,
  NoTransmitter,
  NoAnswer,
  OutsideSubnet
};
inline constexpr int kFleetWarningTypeCount = 6;

struct FleetWarning {
  FleetWarningType type = FleetWarningType::NoAnswer;
  std::vector<int> members;  // indexes into the list checked, ascending
  std::string message;       // one sentence naming the devices and the value
};

// In this order: duplicate addresses, duplicate MAC addresses, shared groups,
// receivers without a transmitter, devices without an answer, devices
// outside the subnet of every scanned adapter (reach_check.h; checked
// against `scanned`, or the link's scanned adapters now without it).  A
// device that did not answer takes part only in the address checks (its
// MAC and group are unknown).
std::vector<FleetWarning> FindFleetConflicts(const std::vector<FleetMember>& members);
std::vector<FleetWarning> FindFleetConflicts(const std::vector<FleetMember>& members,
                                             const std::vector<NetworkAdapter>& scanned);

// "duplicate-ip", "duplicate-mac", "shared-group", "no-transmitter", "no-answer",
// "outside-subnet".
const char* FleetWarningTypeName(FleetWarningType type);

// For each member, the indexes of the warnings that name it.
std::vector<std::vector<int>> FleetWarningsByMember(const std::vector<FleetWarning>& warnings,
                                                    size_t memberCount);

}  // namespace zentrel
