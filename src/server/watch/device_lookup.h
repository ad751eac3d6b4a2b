// The known device an id names, as the HTTP API and the control port take
// ids: a MAC address, an IP address, the server's key, or a name only one
// device has.
#pragma once

#include <string>

#include "server/watch/fleet_watcher.h"

namespace zentrel::server {

struct ResolvedDevice {
  int status = 404;                     // 200 found, 404 none, 400 several
  std::string error;                    // why not, naming the id
  const KnownDevice* device = nullptr;  // into the snapshot searched
};

ResolvedDevice ResolveDevice(const FleetSnapshot& fleet, const std::string& id);

}  // namespace zentrel::server
