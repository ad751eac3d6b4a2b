// The host's network adapters as discovery and the envelope use them.  A PC
// often has several (the AV network, Wi-Fi with the default route, virtual
// ones), and the host-name lookup names none of them reliably (Debian maps
// the name to 127.0.1.1), so each query goes out per adapter, carrying that
// adapter's own address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/link_config.h"
#include "link/socket_port.h"

namespace zentrel {

// The adapters a query can go out on: up, not loopback, with an IPv4
// broadcast address.  Order kept.
std::vector<NetworkAdapter> UsableAdapters(const std::vector<NetworkAdapter>& all);
// The system's adapters now, filtered as above; empty when it cannot say.
std::vector<NetworkAdapter> DiscoveryAdapters();
// The usable adapter of that name, or null.
const NetworkAdapter* FindAdapter(const std::vector<NetworkAdapter>& usable, const std::string& name);

struct DiscoveryTarget {
  uint8_t target[4];
  uint8_t replyAddress[4];
};

// Where the queries of a scan go and the address each asks the answers at:
// - discovery by adapter off (a discovery address was given): one query to
//   that address, carrying hostAddress;
// - by adapter: one per usable adapter (only the one named `adapterName`
//   when that is not empty; none when no usable adapter has that name) to
//   its broadcast address, carrying its own address, or the host address
//   when the user gave one;
// - by adapter with no usable adapter at all: the limited broadcast
//   255.255.255.255, carrying hostAddress.
std::vector<DiscoveryTarget> DiscoveryTargetsFor(const LinkConfig& config, const std::string& adapterName,
                                                 const std::vector<NetworkAdapter>& usable,
                                                 const uint8_t hostAddress[4]);

// The host address when the user gave none.  `lookedUp` is the host-name
// lookup's first address, null when there was none.  In order: the adapter
// whose subnet holds a given discovery address; the looked-up address when
// a usable adapter has it; the first usable adapter's; the looked-up
// address; 0.0.0.0.
void DefaultHostAddress(const LinkConfig& config, const std::vector<NetworkAdapter>& all,
                        const uint8_t* lookedUp, uint8_t address[4]);

// The address a front end shows as the host's for an adapter choice (empty:
// every adapter): the given host address; the chosen adapter's; the first
// usable adapter's; else hostAddress.
void SystemIpFor(const LinkConfig& config, const std::string& adapterName,
                 const std::vector<NetworkAdapter>& usable, const uint8_t hostAddress[4],
                 uint8_t address[4]);

// The adapter the scan works through, part of the link's state: empty for
// every usable adapter.  NetworkInit sets it from the settings, with the host
// address it settled on; a front end may change the choice between scans.
void LinkAdaptersInit(const std::string& adapterName, const uint8_t hostAddress[4]);
void LinkChooseAdapter(const std::string& name);
// The host address NetworkInit settled on, without DataIo (the scan sends
// beside a command holding it).
void LinkHostAddress(uint8_t address[4]);
std::string LinkChosenAdapter();
// SystemIpFor with the link's settings, host address and the system's
// adapters now.  Takes no DataIo, so a window may call it while a command
// holds the link.
void LinkSystemIp(const std::string& adapterName, uint8_t address[4]);

}  // namespace zentrel
