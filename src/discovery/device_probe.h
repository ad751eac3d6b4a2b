// Asks devices at known addresses what they are, before anything is written
// to them: the two kinds share command codes, so a write meant for a
// transmitter changes some other setting of a receiver.  The discovery query
// goes to each address alone (not broadcast) and each device answers with
// its record, its kind included.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "discovery/device_registry.h"
#include "link/address_text.h"

namespace zentrel {

struct ProbeAnswer {
  bool answered = false;
  DeviceInfo info{};  // the device's record, when it answered
};

// Query rounds of a probe; each waits up to a second for the answers still
// missing, so a silent address costs at most this many seconds.
inline constexpr int kProbeRounds = 2;

// One answer per address, in the given order.  A reply counts for the
// address its record names; replies for other addresses are ignored.  Needs
// the discovery listener; uses the UDP decoder channel, so no scan may run
// at the same time.
std::vector<ProbeAnswer> ProbeDevices(const std::vector<Ipv4Address>& addresses,
                                      int rounds = kProbeRounds);

}  // namespace zentrel
