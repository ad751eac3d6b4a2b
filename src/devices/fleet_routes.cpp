/*
 * Works out routes from member records and changes them on the devices. FleetRoutes compares group
 * IDs already held and sends nothing. RouteReceiver fetches the transmitter's group and hands it
 * to RouteReceiverToGroup, which writes it and reads it back. ReadTransmitterGroups collects the
 * groups beforehand, so a caller can route several receivers without asking a transmitter again.
 */
#include "devices/fleet_routes.h"

#include "commands/common_commands.h"
#include "devices/fleet_runner.h"
#include "devices/result_words.h"
#include "link/address_text.h"
#include "link/command_exchange.h"

namespace zentrel {

std::vector<FleetRoute> FleetRoutes(const std::vector<FleetMember>& members) {
  std::vector<FleetRoute> routes;
  for (size_t r = 0; r < members.size(); ++r) {
    const FleetMember& receiver = members[r];
    // A receiver that answered but has no group still gets a route, with no transmitters. With
    // transmitters 0 and 1 and receiver 2 all on group 5, the route is receiver 2 with
    // transmitters 0 and 1.
    if (receiver.transmitter || !receiver.answered) continue;
    FleetRoute route;
    route.receiver = static_cast<int>(r);
    for (size_t t = 0; t < members.size(); ++t) {
      const FleetMember& transmitter = members[t];
      // Both groups are tested before they are dereferenced, so two missing groups never count as
      // a match.
      if (transmitter.transmitter && transmitter.answered && transmitter.group && receiver.group &&
          *transmitter.group == *receiver.group) {
        route.transmitters.push_back(static_cast<int>(t));
      }
    }
    routes.push_back(route);
  }
  return routes;
}

RouteOutcome RouteReceiver(const uint8_t rxIp[4], const uint8_t txIp[4]) {
  RouteOutcome outcome;
  const std::string rx = FormatDottedQuad(rxIp);
  const std::string tx = FormatDottedQuad(txIp);
  uint16_t group = 0;
  outcome.result = TxGetGroupId(txIp, &group);
  if (outcome.result != kResultOk) {
    outcome.message = "reading the group ID of transmitter " + tx + " failed (" +
                      ResultWords(outcome.result, LastLinkCause()) + ")";
    return outcome;
  }
  return RouteReceiverToGroup(rxIp, txIp, group);
}

// The transmitter's address serves the message alone: nothing is sent to it, so the group given
// must be its current one.
RouteOutcome RouteReceiverToGroup(const uint8_t rxIp[4], const uint8_t txIp[4], uint16_t group) {
  RouteOutcome outcome;
  const std::string rx = FormatDottedQuad(rxIp);
  const std::string tx = FormatDottedQuad(txIp);
  outcome.group = group;
  outcome.result = RxSetGroupId(rxIp, group);
  if (outcome.result != kResultOk) {
    outcome.message = "writing group ID " + std::to_string(group) + " to receiver " + rx +
                      " failed (" + ResultWords(outcome.result, LastLinkCause()) + ")";
    return outcome;
  }
  uint16_t readBack = 0;
  outcome.result = RxGetGroupId(rxIp, &readBack);
  if (outcome.result != kResultOk) {
    outcome.message = "reading back the group ID of receiver " + rx + " failed (" +
                      ResultWords(outcome.result, LastLinkCause()) + ")";
    return outcome;
  }
  if (readBack != group) {
    // Both commands succeeded here, so the result is changed from kResultOk; otherwise a caller
    // that tests the result would take the route as made.
    outcome.result = kResultRefused;
    outcome.message = "receiver " + rx + " reads back group ID " + std::to_string(readBack) +
                      " instead of " + std::to_string(group);
    return outcome;
  }
  outcome.message = "receiver " + rx + " now shows transmitter " + tx + " (group ID " +
                    std::to_string(group) + ")";
  return outcome;
}

std::vector<TransmitterGroup> ReadTransmitterGroups(const std::vector<Ipv4Address>& transmitters,
                                                    int parallel) {
  // Sized before the run, so workers fill separate entries without a lock and the order is that of
  // the addresses, whichever device answers first.
  std::vector<TransmitterGroup> groups(transmitters.size());
  FleetRun(
      static_cast<int>(transmitters.size()), parallel,
      [&](int index, const FleetCancel&) {
        TransmitterGroup& entry = groups[static_cast<size_t>(index)];
        entry.ip = transmitters[static_cast<size_t>(index)];
        uint16_t group = 0;
        const int result = TxGetGroupId(entry.ip.data(), &group);
        // A failed read leaves the group empty, which keeps it apart from a group ID of 0.
        if (result == kResultOk) entry.group = group;
        return result;
      },
      nullptr, nullptr);
  return groups;
}

}  // namespace zentrel
