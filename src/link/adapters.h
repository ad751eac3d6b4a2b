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

// The adapter with its broadcast address worked out from address and netmask
// where the system reported none (an address added without one), for
// prefixes up to /30; broadcastWorkedOut then says so.  Others unchanged.
NetworkAdapter WithBroadcast(const NetworkAdapter& adapter);
// Why a scan does not go out on the adapter (WithBroadcast applied): "down",
// "loopback", "point-to-point link", "a /31 has no broadcast address", ...;
// empty when it does.
std::string AdapterScanExclusion(const NetworkAdapter& adapter);
// True when the adapter's subnet (address and netmask) holds the address.
bool AdapterSubnetHolds(const NetworkAdapter& adapter, const uint8_t address[4]);
// The prefix length of a netmask ("/24"), -1 when it is not contiguous.
int NetmaskPrefixLength(const uint8_t netmask[4]);
// The adapters a query can go out on: up, not loopback, not point-to-point,
// with an IPv4 broadcast address (reported or worked out).  Order kept.
std::vector<NetworkAdapter> UsableAdapters(const std::vector<NetworkAdapter>& all);
// The system's adapters now, filtered as above; empty when it cannot say.
std::vector<NetworkAdapter> DiscoveryAdapters();
// The usable adapter of that name, or null.
const NetworkAdapter* FindAdapter(const std::vector<NetworkAdapter>& usable,
                                  const std::string& name);

struct DiscoveryTarget {
  uint8_t target[4];
  uint8_t replyAddress[4];
  // Sent out through one adapter, from its address (the limited broadcast,
  // which would otherwise leave by one route at most); else as routed.
  bool viaAdapter = false;
  uint8_t source[4] = {0, 0, 0, 0};
  unsigned adapterIndex = 0;
  std::string adapterName;
};

// Where the queries of a scan go and the address each asks the answers at:
// - discovery by adapter off (a discovery address was given): one query to
//   that address, carrying hostAddress;
// - by adapter: two per usable adapter (only the one named `adapterName`
//   when that is not empty; none when no usable adapter has that name), to
//   its broadcast address and to 255.255.255.255 through it, each carrying
//   its own address, or the host address when the user gave one.  Devices
//   outside the adapter's subnet (a factory default, a wrong static or a
//   link-local address) drop the subnet broadcast but take the other;
// - by adapter with no usable adapter at all: the limited broadcast
//   255.255.255.255, carrying hostAddress.
std::vector<DiscoveryTarget> DiscoveryTargetsFor(const LinkConfig& config,
                                                 const std::string& adapterName,
                                                 const std::vector<NetworkAdapter>& usable,
                                                 const uint8_t hostAddress[4]);

// The host address when the user gave none.  `lookedUp` is the host-name
// lookup's first address, null when there was none.  In order: the adapter
// whose subnet holds a given discovery address; the looked-up address when
// a usable adapter has it; the first usable adapter's; the looked-up
// address; 0.0.0.0.  A loopback address found so is replaced by the first
// non-loopback adapter that is up, if any: devices cannot answer to it.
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

// The adapters whose subnets a scan reaches directly: by adapter, the usable
// ones (only the chosen one when a name is given); with a discovery address,
// those whose subnet holds it.  Empty when none can be told.
std::vector<NetworkAdapter> ScannedAdapters(const LinkConfig& config,
                                            const std::string& adapterName,
                                            const std::vector<NetworkAdapter>& all);
// The same with the link's settings, its adapter choice and the system's
// adapters now.
std::vector<NetworkAdapter> LinkScannedAdapters();

// One line per adapter address for a listing: name, address, netmask,
// broadcast ("(worked out)" when it was), and whether a scan uses it, with
// the reason when not.
std::string AdapterReportLine(const NetworkAdapter& adapter);

}  // namespace zentrel
