// Nothing is written to a device whose kind is not known to be the one the
// write is meant for: the two kinds share command codes, so a transmitter's
// bitrate written to a receiver turns its screen off.  The kind comes from
// the scan that found the device, or from a discovery query sent to its
// address alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_kind.h"
#include "discovery/device_registry.h"
#include "link/address_text.h"

namespace zentrel {

struct KindFinding {
  Ipv4Address ip{};
  bool answered = false;
  DeviceKind kind = DeviceKind::Transmitter;  // when answered
  DeviceInfo info{};                          // when answered
};

// Asks each address what it is (discovery/device_probe.h).
std::vector<KindFinding> FindDeviceKinds(const std::vector<Ipv4Address>& addresses);
KindFinding FindDeviceKind(const uint8_t deviceIp[4]);

// The kind of a registry record: nothing for a kind byte that is neither.
std::optional<DeviceKind> KindOfRecord(const DeviceInfo& record);

// Empty when the finding is a device of the wanted kind; otherwise why
// nothing may be written: "127.0.1.33 is a receiver, not a transmitter" or
// "127.0.1.33: no answer to the query for its kind".
std::string KindProblem(const KindFinding& finding, DeviceKind wanted);

}  // namespace zentrel
