// A known device as a request names it: what the watcher hands out and the
// changes to devices take.
#pragma once

#include <string>

#include "devices/device_kind.h"
#include "link/address_text.h"

namespace zentrel::server {

struct DeviceRef {
  std::string key;  // the server's key of the device (store.h)
  std::string mac;  // "00:11:22:33:44:55"
  Ipv4Address ip{};
  DeviceKind kind = DeviceKind::Transmitter;
  std::string name;
};

}  // namespace zentrel::server
