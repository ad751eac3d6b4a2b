// Text and JSON forms of what `get`, `status` and `scan` found.  The text
// form uses the keys of `set`, one "key: value" line each, so that a value
// read can be typed back; names and versions have their control characters
// escaped ("\x1B"), so that no device can steer the terminal or forge a
// line.  The JSON form uses the same keys and escapes in its own way.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "devices/settings_record.h"
#include "devices/status_cycle.h"
#include "devices/value_tables.h"
#include "discovery/device_registry.h"

namespace zentrel::cli {

using Json = nlohmann::ordered_json;

// Words of the list settings, mapped as the setup pages map a value read.
using zentrel::DhcpWord;
using zentrel::HdDownscaleWord;
using zentrel::OsdWord;
using zentrel::ScreenWord;
inline const char* FullHdDownscaleWord(int outputClass) { return FhdDownscaleWord(outputClass); }

std::string SettingsText(const TxSettings& settings, const DeviceStatus& status);
std::string SettingsText(const RxSettings& settings, const DeviceStatus& status);
// The device layer's JSON of a device (devices/device_json.h), for one read
// at deviceIp.
Json SettingsJson(const uint8_t deviceIp[4], const TxSettings& settings, const DeviceStatus& status,
                  const ReadReport& report);
Json SettingsJson(const uint8_t deviceIp[4], const RxSettings& settings, const DeviceStatus& status,
                  const ReadReport& report);

// One line, without the line end.
std::string StatusLine(const DeviceStatus& status);
Json StatusJson(const DeviceStatus& status);

std::string ScanText(const DeviceArray& transmitters, const DeviceArray& receivers);
Json ScanJson(const DeviceArray& transmitters, const DeviceArray& receivers);

// Serialises without failing on names that are not valid UTF-8.
std::string JsonText(const Json& value, bool pretty);

}  // namespace zentrel::cli
