// Text and JSON forms of what `get`, `status` and `scan` found.  The text
// form uses the keys of `set`, one "key: value" line each, so that a value
// read can be typed back; the JSON form uses the same keys.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/device_readout.h"
#include "discovery/device_registry.h"

namespace zentrel::cli {

using Json = nlohmann::ordered_json;

// Words of the list settings, mapped as the setup pages map a value read.
const char* DhcpWord(int dhcp);
const char* FullHdDownscaleWord(int outputClass);
const char* HdDownscaleWord(int outputClass);
const char* ScreenWord(int screenMode);
const char* OsdWord(int osdMode);

std::string SettingsText(const SettingsReadout& settings, const StatusReadout& status);
Json SettingsJson(const SettingsReadout& settings, const StatusReadout& status);

// One line, without the line end.
std::string StatusLine(const StatusReadout& status);
Json StatusJson(const StatusReadout& status);

std::string ScanText(const DeviceArray& transmitters, const DeviceArray& receivers);
Json ScanJson(const DeviceArray& transmitters, const DeviceArray& receivers);

// Serialises without failing on names that are not valid UTF-8.
std::string JsonText(const Json& value, bool pretty);

}  // namespace zentrel::cli
