// The known device an id names, as the HTTP API and the control port take
// ids: a MAC address, an IP address, the server's key, or a name only one
// device has.
#pragma once

#include <string>
#include <string_view>

#include "server/watch/fleet_watcher.h"

namespace zentrel::server {

struct ResolvedDevice {
  int status = 404;                     // 200 found, 404 none, 400 several
  std::string error;                    // why not, naming the id
  const KnownDevice* device = nullptr;  // into the snapshot searched
};

// How an error writes the id it could not resolve; the API's JSON takes it
// in single quotes as it came, the control port as one of its words (so
// that an id with a line's end in it cannot end the answer line).
using ShowId = std::string (*)(std::string_view id);

ResolvedDevice ResolveDevice(const FleetSnapshot& fleet, const std::string& id,
                             ShowId show = nullptr);

}  // namespace zentrel::server
