/*
 * Turns the host's adapter list into the targets of a discovery scan and the address the host
 * gives as its own. The list from NetworkAdapterList passes through UsableAdapters, which
 * completes broadcast addresses and drops what cannot broadcast, and DiscoveryTargetsFor then
 * builds the queries that DeviceScan sends. The deciding functions work on their arguments alone;
 * the Link functions feed them the current settings, choice and adapters. The chosen name and
 * settled host address are shared between threads under chosenLock, held just long enough to copy
 * them. Until LinkAdaptersInit has run they read as an empty name and 0.0.0.0.
 */
#include "link/adapters.h"

#include <cstring>
#include <mutex>

#include "link/address_text.h"

namespace zentrel {

namespace {

bool SameAddress(const uint8_t a[4], const uint8_t b[4]) { return std::memcmp(a, b, 4) == 0; }

void Copy(uint8_t destination[4], const uint8_t source[4]) { std::memcpy(destination, source, 4); }

// The number of leading one bits of a netmask; -1 when it has ones after a
// zero (no netmask at all).
int PrefixLength(const uint8_t netmask[4]) {
  const uint32_t mask = (static_cast<uint32_t>(netmask[0]) << 24) |
                        (static_cast<uint32_t>(netmask[1]) << 16) |
                        (static_cast<uint32_t>(netmask[2]) << 8) | netmask[3];
  int ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones)) != 0) ++ones;
  const uint32_t contiguous = ones == 0 ? 0u : 0xFFFFFFFFu << (32 - ones);
  return mask == contiguous ? ones : -1;
}

bool IsLoopbackAddress(const uint8_t address[4]) { return address[0] == 127; }

bool InSubnet(const NetworkAdapter& adapter, const uint8_t address[4]) {
  bool anyMask = false;
  for (int i = 0; i < 4; ++i) {
    if ((adapter.address[i] & adapter.netmask[i]) != (address[i] & adapter.netmask[i]))
      return false;
    anyMask = anyMask || adapter.netmask[i] != 0;
  }
  return anyMask;
}

// The choice is read by the scan's worker and changed by the front end.
std::mutex chosenLock;
// Empty means every usable adapter. Guarded by chosenLock, as is settledHostAddress.
std::string chosenAdapter;
uint8_t settledHostAddress[4] = {0, 0, 0, 0};

}  // namespace

NetworkAdapter WithBroadcast(const NetworkAdapter& adapter) {
  NetworkAdapter completed = adapter;
  if (adapter.hasBroadcast || adapter.loopback || adapter.pointToPoint) return completed;
  const int prefix = PrefixLength(adapter.netmask);
  // Rejects a broken mask (-1) and an empty one (0) as well as /31 and /32, which leave no host
  // part with a broadcast address.
  if (prefix < 1 || prefix > 30) return completed;
  for (int i = 0; i < 4; ++i) {
    completed.broadcast[i] = static_cast<uint8_t>(adapter.address[i] | ~adapter.netmask[i]);
  }
  completed.hasBroadcast = true;
  completed.broadcastWorkedOut = true;
  return completed;
}

// The first reason that applies wins. Pass an adapter completed by WithBroadcast: otherwise one
// whose broadcast could still be worked out, say a /24, falls through to "no usable netmask".
std::string AdapterScanExclusion(const NetworkAdapter& adapter) {
  if (!adapter.up) return "down";
  if (adapter.loopback) return "loopback";
  if (adapter.pointToPoint) return "point-to-point link, no subnet to broadcast in";
  if (adapter.hasBroadcast) return "";
  const int prefix = PrefixLength(adapter.netmask);
  if (prefix == 31 || prefix == 32) {
    return "a /" + std::to_string(prefix) + " has no broadcast address";
  }
  return "no usable netmask";
}

std::vector<NetworkAdapter> UsableAdapters(const std::vector<NetworkAdapter>& all) {
  std::vector<NetworkAdapter> usable;
  for (const NetworkAdapter& adapter : all) {
    NetworkAdapter completed = WithBroadcast(adapter);
    if (AdapterScanExclusion(completed).empty()) usable.push_back(completed);
  }
  return usable;
}

std::vector<NetworkAdapter> DiscoveryAdapters() {
  std::vector<NetworkAdapter> all;
  if (NetworkAdapterList(&all) != 0) return {};
  return UsableAdapters(all);
}

// The result points into usable, so it is valid only while that vector lives unchanged. Where
// several entries share a name, the first is returned.
const NetworkAdapter* FindAdapter(const std::vector<NetworkAdapter>& usable,
                                  const std::string& name) {
  for (const NetworkAdapter& adapter : usable) {
    if (adapter.name == name) return &adapter;
  }
  return nullptr;
}

std::vector<DiscoveryTarget> DiscoveryTargetsFor(const LinkConfig& config,
                                                 const std::string& adapterName,
                                                 const std::vector<NetworkAdapter>& usable,
                                                 const uint8_t hostAddress[4]) {
  std::vector<DiscoveryTarget> targets;
  DiscoveryTarget one{};
  // The fallback needs an empty name as well: with a name given and nothing usable, the loop below
  // adds nothing and the empty result makes DeviceScan log that the adapter is missing.
  if (!config.discoveryByAdapter || (usable.empty() && adapterName.empty())) {
    static const uint8_t kLimitedBroadcast[4] = {255, 255, 255, 255};
    Copy(one.target, config.discoveryByAdapter ? kLimitedBroadcast : config.discoveryAddress);
    Copy(one.replyAddress, hostAddress);
    targets.push_back(one);
    return targets;
  }
  auto add = [&](const DiscoveryTarget& target) {
    // An adapter with two addresses in one subnet would get the same query twice.
    for (const DiscoveryTarget& earlier : targets) {
      // Every field that affects sending is compared. With a given host address, two addresses in
      // one subnet yield equal subnet targets and the second is dropped; their limited broadcasts
      // differ in source, so both stay.
      if (SameAddress(earlier.target, target.target) &&
          SameAddress(earlier.replyAddress, target.replyAddress) &&
          earlier.viaAdapter == target.viaAdapter && earlier.adapterIndex == target.adapterIndex &&
          earlier.adapterName == target.adapterName && SameAddress(earlier.source, target.source)) {
        return;
      }
    }
    targets.push_back(target);
  };
  static const uint8_t kAllOnes[4] = {255, 255, 255, 255};
  for (const NetworkAdapter& adapter : usable) {
    if (!adapterName.empty() && adapter.name != adapterName) continue;
    DiscoveryTarget subnet{};
    Copy(subnet.target, adapter.broadcast);
    Copy(subnet.replyAddress, config.hostAddressGiven ? config.hostAddress : adapter.address);
    subnet.adapterName = adapter.name;
    add(subnet);
    // Copied after replyAddress and adapterName are set, so both queries ask for answers at the
    // same address. Only this one is bound to the adapter; the subnet broadcast leaves as routed.
    DiscoveryTarget limited = subnet;
    Copy(limited.target, kAllOnes);
    limited.viaAdapter = true;
    Copy(limited.source, adapter.address);
    limited.adapterIndex = adapter.index;
    add(limited);
  }
  return targets;
}

namespace {

void DefaultHostAddressFound(const LinkConfig& config, const std::vector<NetworkAdapter>& all,
                             const uint8_t* lookedUp, uint8_t address[4]) {
  // Looks through all adapters, not just the usable ones, so a 127.x discovery address can select
  // the loopback adapter.
  if (!config.discoveryByAdapter) {
    for (const NetworkAdapter& adapter : all) {
      if (adapter.up && InSubnet(adapter, config.discoveryAddress)) {
        Copy(address, adapter.address);
        return;
      }
    }
  }
  const std::vector<NetworkAdapter> usable = UsableAdapters(all);
  // The looked-up address counts here only if a usable adapter has it, which passes over a name
  // mapped to 127.0.1.1. It returns as the last resort below.
  if (lookedUp != nullptr) {
    for (const NetworkAdapter& adapter : usable) {
      if (SameAddress(adapter.address, lookedUp)) {
        Copy(address, lookedUp);
        return;
      }
    }
  }
  if (!usable.empty()) {
    Copy(address, usable.front().address);
    return;
  }
  static const uint8_t kNone[4] = {0, 0, 0, 0};
  Copy(address, lookedUp != nullptr ? lookedUp : kNone);
}

}  // namespace

void DefaultHostAddress(const LinkConfig& config, const std::vector<NetworkAdapter>& all,
                        const uint8_t* lookedUp, uint8_t address[4]) {
  DefaultHostAddressFound(config, all, lookedUp, address);
  // Only a device on this computer could answer to a loopback address: one
  // is kept only when the user asked for loopback discovery (chosen above
  // by its subnet) or no other adapter is up.
  if (!IsLoopbackAddress(address)) return;
  if (!config.discoveryByAdapter && IsLoopbackAddress(config.discoveryAddress)) return;
  for (const NetworkAdapter& adapter : all) {
    if (adapter.up && !adapter.loopback && !IsLoopbackAddress(adapter.address)) {
      Copy(address, adapter.address);
      return;
    }
  }
}

void SystemIpFor(const LinkConfig& config, const std::string& adapterName,
                 const std::vector<NetworkAdapter>& usable, const uint8_t hostAddress[4],
                 uint8_t address[4]) {
  if (config.hostAddressGiven) {
    Copy(address, config.hostAddress);
    return;
  }
  if (config.discoveryByAdapter) {
    // An empty name, or one no longer usable, falls through to the first usable adapter.
    if (const NetworkAdapter* chosen = FindAdapter(usable, adapterName)) {
      Copy(address, chosen->address);
      return;
    }
    if (!usable.empty()) {
      Copy(address, usable.front().address);
      return;
    }
  }
  Copy(address, hostAddress);
}

void LinkAdaptersInit(const std::string& adapterName, const uint8_t hostAddress[4]) {
  std::lock_guard<std::mutex> guard(chosenLock);
  chosenAdapter = adapterName;
  Copy(settledHostAddress, hostAddress);
}

void LinkChooseAdapter(const std::string& name) {
  std::lock_guard<std::mutex> guard(chosenLock);
  chosenAdapter = name;
}

// Returns a copy, so the caller can use the name after the lock is released while a front end
// changes the choice.
std::string LinkChosenAdapter() {
  std::lock_guard<std::mutex> guard(chosenLock);
  return chosenAdapter;
}

void LinkHostAddress(uint8_t address[4]) {
  std::lock_guard<std::mutex> guard(chosenLock);
  Copy(address, settledHostAddress);
}

void LinkSystemIp(const std::string& adapterName, uint8_t address[4]) {
  uint8_t host[4];
  LinkHostAddress(host);
  SystemIpFor(LinkSettings(), adapterName, DiscoveryAdapters(), host, address);
}

std::vector<NetworkAdapter> ScannedAdapters(const LinkConfig& config,
                                            const std::string& adapterName,
                                            const std::vector<NetworkAdapter>& all) {
  std::vector<NetworkAdapter> scanned;
  if (config.discoveryByAdapter) {
    for (const NetworkAdapter& adapter : UsableAdapters(all)) {
      if (adapterName.empty() || adapter.name == adapterName) scanned.push_back(adapter);
    }
    return scanned;
  }
  // With a discovery address the adapter choice is ignored, and no broadcast address is required:
  // being up and holding the address suffices.
  for (const NetworkAdapter& adapter : all) {
    if (adapter.up && InSubnet(adapter, config.discoveryAddress)) scanned.push_back(adapter);
  }
  return scanned;
}

std::vector<NetworkAdapter> LinkScannedAdapters() {
  std::vector<NetworkAdapter> all;
  // A failed listing gives an empty result, on which OutsideSubnetWarning stays silent.
  if (NetworkAdapterList(&all) != 0) return {};
  return ScannedAdapters(LinkSettings(), LinkChosenAdapter(), all);
}

std::string AdapterReportLine(const NetworkAdapter& adapter) {
  // Completed first, so that the exclusion is judged as UsableAdapters judges it. "Scanned" here
  // means usable; the chosen adapter is not considered.
  const NetworkAdapter completed = WithBroadcast(adapter);
  std::string line = completed.name + " " + FormatDottedQuad(completed.address) + " netmask " +
                     FormatDottedQuad(completed.netmask) + " broadcast ";
  line += completed.hasBroadcast ? FormatDottedQuad(completed.broadcast) : std::string("none");
  if (completed.hasBroadcast && completed.broadcastWorkedOut) line += " (worked out)";
  const std::string exclusion = AdapterScanExclusion(completed);
  line += exclusion.empty() ? ": scanned" : ": not scanned (" + exclusion + ")";
  return line;
}

bool AdapterSubnetHolds(const NetworkAdapter& adapter, const uint8_t address[4]) {
  return InSubnet(adapter, address);
}

int NetmaskPrefixLength(const uint8_t netmask[4]) { return PrefixLength(netmask); }

}  // namespace zentrel
