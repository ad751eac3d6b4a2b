/*
 * Renders settings, status and scan results as text or JSON. Settings and status become key and
 * value pairs for the text form, while JSON goes through the device layer, with a single device
 * wrapped as an inventory entry. Scan results are formatted here in both forms.
 */
#include "cli/readout_format.h"

#include <cstring>
#include <vector>

#include "devices/device_json.h"
#include "devices/fleet_inventory.h"
#include "devices/setting_keys.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel::cli {

namespace {

// Keeps three cases apart: a value that was read, one that was asked for without success, and one
// that was never asked for.
std::string ValueText(const SettingValue& value) {
  if (value.read) return value.text;
  return value.attempted ? "failed" : "not read";
}

std::string Lines(const std::vector<SettingValue>& values) {
  std::string text;
  for (const SettingValue& value : values) text += value.key + ": " + ValueText(value) + "\n";
  return text;
}

// Settings come first, then status. The template serves both kinds, with SettingValues chosen by
// the settings type.
template <class Settings>
std::string Text(const Settings& settings, const DeviceStatus& status) {
  return Lines(SettingValues(settings)) + Lines(StatusValues(status));
}

// Builds the part common to both kinds. The caller still has to fill in `tx` or `rx`, whichever
// matches `kind`.
InventoryDevice OneDevice(DeviceKind kind, const uint8_t deviceIp[4], const DeviceStatus& status,
                          const ReadReport& report) {
  InventoryDevice device;
  device.kind = kind;
  std::memcpy(device.found.deviceIp, deviceIp, 4);
  device.status = status;
  device.report = report;
  device.read = true;
  return device;
}

// The name is not passed through ShownText here: JSON escapes control characters when it is
// dumped, and escaping them twice would double the backslashes.
Json DeviceJson(const DeviceInfo& device) {
  Json entry = Json::object();
  entry["name"] = TextFieldBytes(device.deviceName);
  entry["ip"] = FormatDottedQuad(device.deviceIp);
  entry["word_a"] = device.wordA;
  entry["word_b"] = device.wordB;
  entry["tail"] = HexText(device.tail, 3);
  return entry;
}

void AppendDeviceLines(const char* title, const DeviceArray& devices, std::string* text) {
  *text += std::string(title) + ": " + std::to_string(devices.count) + "\n";
  for (int i = 0; i < devices.count; ++i) {
    const DeviceInfo& device = devices.items[i];
    *text += "  " + ShownText(device.deviceName, kDeviceNameSize) + "\t" +
             FormatDottedQuad(device.deviceIp) + "\twordA " + std::to_string(device.wordA) +
             "\twordB " + std::to_string(device.wordB) + "\ttail " + HexText(device.tail, 3) + "\n";
  }
}

}  // namespace

std::string SettingsText(const TxSettings& settings, const DeviceStatus& status) {
  return Text(settings, status);
}

std::string SettingsText(const RxSettings& settings, const DeviceStatus& status) {
  return Text(settings, status);
}

Json SettingsJson(const uint8_t deviceIp[4], const TxSettings& settings, const DeviceStatus& status,
                  const ReadReport& report) {
  InventoryDevice device = OneDevice(DeviceKind::Transmitter, deviceIp, status, report);
  device.tx = settings;
  // The two-argument call reaches the device layer's function, not the scan entry helper of the
  // same name above.
  return DeviceJson(device, {});
}

Json SettingsJson(const uint8_t deviceIp[4], const RxSettings& settings, const DeviceStatus& status,
                  const ReadReport& report) {
  InventoryDevice device = OneDevice(DeviceKind::Receiver, deviceIp, status, report);
  device.rx = settings;
  return DeviceJson(device, {});
}

std::string StatusLine(const DeviceStatus& status) {
  std::string line;
  for (const SettingValue& value : StatusValues(status)) {
    // The separator goes before each item but the first, so the line has no trailing comma.
    if (!line.empty()) line += ", ";
    line += value.key + ": " + ValueText(value);
  }
  return line;
}

Json StatusJson(const DeviceStatus& status) { return DeviceStatusJson(status); }

std::string ScanText(const DeviceArray& transmitters, const DeviceArray& receivers) {
  std::string text;
  AppendDeviceLines("Tx devices", transmitters, &text);
  AppendDeviceLines("Rx devices", receivers, &text);
  return text;
}

Json ScanJson(const DeviceArray& transmitters, const DeviceArray& receivers) {
  Json object = Json::object();
  // Both arrays are created up front, so a scan that finds nothing gives "tx": [] and "rx": [] and
  // a reader can rely on both keys.
  object["tx"] = Json::array();
  object["rx"] = Json::array();
  for (int i = 0; i < transmitters.count; ++i)
    object["tx"].push_back(DeviceJson(transmitters.items[i]));
  for (int i = 0; i < receivers.count; ++i) object["rx"].push_back(DeviceJson(receivers.items[i]));
  return object;
}

std::string JsonText(const Json& value, bool pretty) {
  // An indent of 2 spreads the output over lines, -1 keeps it on one. Non-ASCII text stays as it
  // is, and bytes that are not valid UTF-8 are replaced, where the default handler would throw.
  return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zentrel::cli
