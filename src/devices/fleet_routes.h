// Routing on these extenders: a receiver shows the transmitter whose group
// ID it has, so a route is a receiver's group ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/fleet_conflicts.h"

namespace zentrel {

// One receiver and the transmitters that have its group ID (none, one, or
// several when transmitters share a group).  Indexes into the members.
struct FleetRoute {
  int receiver = 0;
  std::vector<int> transmitters;
};

// Every receiver that answered, in member order.
std::vector<FleetRoute> FleetRoutes(const std::vector<FleetMember>& members);

struct RouteOutcome {
  int result = 0;       // 0 when the receiver reads back the transmitter's group
  uint16_t group = 0;   // the transmitter's group ID, once read
  std::string message;  // what was done, or which step failed and why
};

// Reads the transmitter's group ID, writes it to the receiver and reads the
// receiver's back.  Any failed step ends the route with its result (or -2
// when the read-back differs) and a message that names the step.
RouteOutcome RouteReceiver(const uint8_t rxIp[4], const uint8_t txIp[4]);
// The same with the transmitter's group ID already read.
RouteOutcome RouteReceiverToGroup(const uint8_t rxIp[4], const uint8_t txIp[4], uint16_t group);

// The group IDs of transmitters, read at once (`parallel` together); a
// transmitter whose read failed has none.
struct TransmitterGroup {
  Ipv4Address ip{};
  std::optional<uint16_t> group;
};
std::vector<TransmitterGroup> ReadTransmitterGroups(const std::vector<Ipv4Address>& transmitters,
                                                    int parallel);

}  // namespace zentrel
