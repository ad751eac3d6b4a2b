#include "link/adapters.h"

#include <cstring>
#include <mutex>


namespace zentrel {

namespace {

bool SameAddress(const uint8_t a[4], const uint8_t b[4]) { return std::memcmp(a, b, 4) == 0; }

void Copy(uint8_t destination[4], const uint8_t source[4]) { std::memcpy(destination, source, 4); }

bool InSubnet(const NetworkAdapter& adapter, const uint8_t address[4]) {
  bool anyMask = false;
  for (int i = 0; i < 4; ++i) {
    if ((adapter.address[i] & adapter.netmask[i]) != (address[i] & adapter.netmask[i])) return false;
    anyMask = anyMask || adapter.netmask[i] != 0;
  }
  return anyMask;
}

// The choice is read by the scan's worker and changed by the front end.
std::mutex chosenLock;
std::string chosenAdapter;
uint8_t settledHostAddress[4] = {0, 0, 0, 0};

}  // namespace

std::vector<NetworkAdapter> UsableAdapters(const std::vector<NetworkAdapter>& all) {
  std::vector<NetworkAdapter> usable;
  for (const NetworkAdapter& adapter : all) {
    if (adapter.up && !adapter.loopback && adapter.hasBroadcast) usable.push_back(adapter);
  }
  return usable;
}

std::vector<NetworkAdapter> DiscoveryAdapters() {
  std::vector<NetworkAdapter> all;
  if (NetworkAdapterList(&all) != 0) return {};
  return UsableAdapters(all);
}

const NetworkAdapter* FindAdapter(const std::vector<NetworkAdapter>& usable, const std::string& name) {
  for (const NetworkAdapter& adapter : usable) {
    if (adapter.name == name) return &adapter;
  }
  return nullptr;
}

std::vector<DiscoveryTarget> DiscoveryTargetsFor(const LinkConfig& config, const std::string& adapterName,
                                                 const std::vector<NetworkAdapter>& usable,
                                                 const uint8_t hostAddress[4]) {
  std::vector<DiscoveryTarget> targets;
  DiscoveryTarget one{};
  if (!config.discoveryByAdapter || (usable.empty() && adapterName.empty())) {
    static const uint8_t kLimitedBroadcast[4] = {255, 255, 255, 255};
    Copy(one.target, config.discoveryByAdapter ? kLimitedBroadcast : config.discoveryAddress);
    Copy(one.replyAddress, hostAddress);
    targets.push_back(one);
    return targets;
  }
  for (const NetworkAdapter& adapter : usable) {
    if (!adapterName.empty() && adapter.name != adapterName) continue;
    Copy(one.target, adapter.broadcast);
    Copy(one.replyAddress, config.hostAddressGiven ? config.hostAddress : adapter.address);
    // An adapter with two addresses in one subnet would get the same query twice.
    bool repeated = false;
    for (const DiscoveryTarget& earlier : targets) {
      repeated = repeated || (SameAddress(earlier.target, one.target) &&
                              SameAddress(earlier.replyAddress, one.replyAddress));
    }
    if (!repeated) targets.push_back(one);
  }
  return targets;
}

void DefaultHostAddress(const LinkConfig& config, const std::vector<NetworkAdapter>& all,
                        const uint8_t* lookedUp, uint8_t address[4]) {
  if (!config.discoveryByAdapter) {
    for (const NetworkAdapter& adapter : all) {
      if (adapter.up && InSubnet(adapter, config.discoveryAddress)) {
        Copy(address, adapter.address);
        return;
      }
    }
  }
  const std::vector<NetworkAdapter> usable = UsableAdapters(all);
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

void SystemIpFor(const LinkConfig& config, const std::string& adapterName,
                 const std::vector<NetworkAdapter>& usable, const uint8_t hostAddress[4],
                 uint8_t address[4]) {
  if (config.hostAddressGiven) {
    Copy(address, config.hostAddress);
    return;
  }
  if (config.discoveryByAdapter) {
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

}  // namespace zentrel
