// Whether the host can reach a device it found: a device answers a query to
// 255.255.255.255 from any address, but commands go to its own address,
// which needs a route.  A device outside the subnet of every adapter the
// scan went out on (a factory default, a wrong static or a link-local
// address) is found and then cannot be set up until the host has an address
// in its subnet.  The scan page, the device table and the client all warn
// with the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/socket_port.h"

namespace zentrel {

// Empty when a scanned adapter's subnet holds the device, or when there is
// no scanned adapter to tell by.  Otherwise one sentence: the device is
// outside the subnet of every adapter, and the address that would reach it
// (one in the device's subnet, added on the adapter it is connected to).
std::string OutsideSubnetWarning(const uint8_t deviceIp[4],
                                 const std::vector<NetworkAdapter>& scanned);
// The same against the adapters the link's scan goes out on now.
std::string OutsideSubnetWarningNow(const uint8_t deviceIp[4]);

}  // namespace zentrel
