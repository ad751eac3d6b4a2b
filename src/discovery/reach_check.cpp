#include "discovery/reach_check.h"

#include "link/adapters.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

// The device's subnet is not known from its discovery reply; link-local
// addresses have a /16 of their own, everything else is most often a /24.
int LikelyPrefix(const uint8_t deviceIp[4]) {
  return deviceIp[0] == 169 && deviceIp[1] == 254 ? 16 : 24;
}

// An address beside the device in that subnet: host part 250, or 251 when
// the device has 250.
std::string NeighbourAddress(const uint8_t deviceIp[4]) {
  uint8_t neighbour[4] = {deviceIp[0], deviceIp[1], deviceIp[2], 250};
  if (deviceIp[3] == 250) neighbour[3] = 251;
  return FormatDottedQuad(neighbour);
}

}  // namespace

std::string OutsideSubnetWarning(const uint8_t deviceIp[4],
                                 const std::vector<NetworkAdapter>& scanned) {
  if (scanned.empty()) return "";
  std::string adapters;
  std::vector<std::string> names;
  for (const NetworkAdapter& adapter : scanned) {
    if (AdapterSubnetHolds(adapter, deviceIp)) return "";
    if (!adapters.empty()) adapters += ", ";
    adapters += adapter.name + " " + FormatDottedQuad(adapter.address) + "/" +
                std::to_string(NetmaskPrefixLength(adapter.netmask));
    bool seen = false;
    for (const std::string& name : names) seen = seen || name == adapter.name;
    if (!seen) names.push_back(adapter.name);
  }
  std::string where = names.front();
  if (names.size() > 1) {
    where = "the adapter it is connected to (";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) where += i + 1 == names.size() ? " or " : ", ";
      where += names[i];
    }
    where += ")";
  }
  const int prefix = LikelyPrefix(deviceIp);
  return FormatDottedQuad(deviceIp) + " is outside the subnet of every scanned adapter (" +
         adapters + "); commands to it need a route: add an address in its subnet to " + where +
         ", e.g. " + NeighbourAddress(deviceIp) + "/" + std::to_string(prefix) +
         " if its netmask is /" + std::to_string(prefix);
}

std::string OutsideSubnetWarningNow(const uint8_t deviceIp[4]) {
  return OutsideSubnetWarning(deviceIp, LinkScannedAdapters());
}

}  // namespace zentrel
