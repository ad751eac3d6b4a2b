/*
 * Resolves an id by its form: text that parses as a MAC address or a dotted quad is compared only
 * with that field, and other text is tried as a key, then as a name. One match gives 200, none 404
 * and several 400. The pointer returned leads into `fleet`, so the caller must hold the snapshot
 * while using it.
 */
#include "server/watch/device_lookup.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel::server {

ResolvedDevice ResolveDevice(const FleetSnapshot& fleet, const std::string& id, ShowId show) {
  const std::string shown = show != nullptr ? show(id) : "'" + id + "'";
  std::vector<const KnownDevice*> matches;
  uint8_t mac[6];
  Ipv4Address ip;
  const char* by = "name";
  if (ParseMacAddress(id, mac)) {
    by = "MAC address";
    // Formatted anew so that the comparison uses the spelling the watcher stores, however the id
    // was written.
    const std::string text = FormatMacAddress(mac);
    for (const KnownDevice& known : fleet.devices) {
      if (known.mac == text) matches.push_back(&known);
    }
  } else if (ParseDottedQuad(id, &ip)) {
    by = "address";
    for (const KnownDevice& known : fleet.devices) {
      if (std::equal(ip.begin(), ip.end(), known.device.found.deviceIp)) matches.push_back(&known);
    }
  } else {
    for (const KnownDevice& known : fleet.devices) {
      if (known.key == id) return ResolvedDevice{200, "", &known};
    }
    for (const KnownDevice& known : fleet.devices) {
      // A missing name reads as null, which equals no string.
      if (known.reading.value("name", nlohmann::ordered_json()) == nlohmann::ordered_json(id))
        matches.push_back(&known);
    }
  }
  if (matches.size() == 1) return ResolvedDevice{200, "", matches.front()};
  if (matches.empty())
    return ResolvedDevice{404, "no known device has the " + std::string(by) + " " + shown, nullptr};
  return ResolvedDevice{400,
                        std::to_string(matches.size()) + " devices have the " + by + " " + shown +
                            "; name one by its IP or MAC address",
                        nullptr};
}

}  // namespace zentrel::server
