#include "cli/readout_format.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cli/value_text.h"

namespace zentrel::cli {

namespace {

// One output entry: its key in text and JSON, and its value in both forms,
// or nothing when the read failed.
struct Entry {
  std::string textKey;
  std::string jsonKey;
  std::optional<std::pair<std::string, Json>> value;
  bool notRead = false;  // skipped after an earlier failure in the same cycle
};

template <typename T, typename Text, typename ToJson>
std::optional<std::pair<std::string, Json>> Shown(const std::optional<T>& field, Text text,
                                                  ToJson toJson) {
  if (!field) return std::nullopt;
  return std::make_pair(std::string(text(*field)), Json(toJson(*field)));
}

template <typename T>
std::optional<std::pair<std::string, Json>> Number(const std::optional<T>& field) {
  return Shown(field, [](T v) { return std::to_string(v); }, [](T v) { return v; });
}

std::optional<std::pair<std::string, Json>> Word(const std::optional<int>& field,
                                                 const char* (*word)(int)) {
  return Shown(field, word, word);
}

std::optional<std::pair<std::string, Json>> Text32(
    const std::optional<std::array<uint8_t, 32>>& field) {
  return Shown(
      field, [](const std::array<uint8_t, 32>& v) { return FixedFieldText(v.data()); },
      [](const std::array<uint8_t, 32>& v) { return FixedFieldText(v.data()); });
}

std::optional<std::pair<std::string, Json>> AddressValue(const std::optional<Address>& field) {
  return Shown(
      field, [](const Address& v) { return FormatAddress(v.data()); },
      [](const Address& v) { return FormatAddress(v.data()); });
}

// part 0 the address, 1 the netmask, 2 the gateway.
std::optional<std::pair<std::string, Json>> IpPart(const std::optional<IpSetup>& ipSetup,
                                                   int part) {
  if (!ipSetup) return std::nullopt;
  const uint8_t* bytes = part == 0 ? ipSetup->address : part == 1 ? ipSetup->netmask
                                                                  : ipSetup->gateway;
  const std::string text = FormatAddress(bytes);
  return std::make_pair(text, Json(text));
}

std::optional<std::pair<std::string, Json>> Flag(const std::optional<int>& field,
                                                 const char* onText, const char* offText) {
  if (!field) return std::nullopt;
  const bool on = *field != 0;
  return std::make_pair(std::string(on ? onText : offText), Json(on));
}

std::vector<Entry> StatusEntries(const StatusReadout& status) {
  // Reads after the failing one were never made.
  bool failedBefore = false;
  auto entry = [&](const char* textKey, const char* jsonKey,
                   std::optional<std::pair<std::string, Json>> value) {
    Entry e{textKey, jsonKey, std::move(value), false};
    if (!e.value) {
      e.notRead = failedBefore;
      failedBefore = true;
    }
    return e;
  };
  std::vector<Entry> entries;
  entries.push_back(entry("lan", "lan", Flag(status.lan, "Link Up", "Link Down")));
  entries.push_back(entry("video-lock", "videoLock", Flag(status.videoLock, "Lock", "Unlock")));
  entries.push_back(entry("hdcp", "hdcp", Flag(status.hdcp, "On", "Off")));
  if (status.kind == DeviceKind::Receiver) {
    entries.push_back(entry("tx-ip", "txIp", AddressValue(status.txIp)));
  }
  return entries;
}

std::vector<Entry> SettingsEntries(const SettingsReadout& s) {
  std::vector<Entry> entries;
  auto add = [&](const char* textKey, const char* jsonKey,
                 std::optional<std::pair<std::string, Json>> value) {
    entries.push_back(Entry{textKey, jsonKey, std::move(value), false});
  };
  add("name", "name", Text32(s.name));
  add("dhcp", "dhcp", Word(s.dhcp, DhcpWord));
  add("ip", "ip", IpPart(s.ipSetup, 0));
  add("netmask", "netmask", IpPart(s.ipSetup, 1));
  add("gateway", "gateway", IpPart(s.ipSetup, 2));
  add("group", "group", Number(s.group));
  add("baud", "baud", Number(s.baud));
  if (s.kind == DeviceKind::Transmitter) {
    add("fhd-bitrate", "fhd-bitrate", Number(s.bitrate[0]));
    add("hd-bitrate", "hd-bitrate", Number(s.bitrate[1]));
    add("sd-bitrate", "sd-bitrate", Number(s.bitrate[2]));
    add("fhd-downscale", "fhd-downscale", Word(s.fhdDownscale, FullHdDownscaleWord));
    add("hd-downscale", "hd-downscale", Word(s.hdDownscale, HdDownscaleWord));
    add("output-path", "output-path", Number(s.outputPath));
  } else {
    add("screen", "screen", Word(s.screen, ScreenWord));
    add("osd", "osd", Word(s.osd, OsdWord));
  }
  add("mac", "mac",
      Shown(
          s.mac, [](const std::array<uint8_t, 6>& v) { return FormatMacAddress(v.data()); },
          [](const std::array<uint8_t, 6>& v) { return FormatMacAddress(v.data()); }));
  if (s.kind == DeviceKind::Transmitter) {
    add("tx-version", "txVersion", Text32(s.txVersion));
    add("encoder-version", "encoderVersion", Text32(s.encoderVersion));
  } else {
    add("version", "version", Text32(s.rxVersion));
  }
  return entries;
}

std::string ValueText(const Entry& entry) {
  if (entry.value) return entry.value->first;
  return entry.notRead ? "not read" : "failed";
}

Json DeviceJson(const DeviceInfo& device) {
  Json entry = Json::object();
  entry["name"] = FixedFieldText(device.deviceName);
  entry["ip"] = FormatAddress(device.deviceIp);
  entry["wordA"] = device.wordA;
  entry["wordB"] = device.wordB;
  entry["tail"] = HexText(device.tail, 3);
  return entry;
}

void AppendDeviceLines(const char* title, const DeviceArray& devices, std::string* text) {
  *text += std::string(title) + ": " + std::to_string(devices.count) + "\n";
  for (int i = 0; i < devices.count; ++i) {
    const DeviceInfo& device = devices.items[i];
    *text += "  " + FixedFieldText(device.deviceName) + "\t" + FormatAddress(device.deviceIp) +
             "\twordA " + std::to_string(device.wordA) + "\twordB " +
             std::to_string(device.wordB) + "\ttail " + HexText(device.tail, 3) + "\n";
  }
}

}  // namespace

const char* DhcpWord(int dhcp) { return dhcp == 1 ? "on" : "off"; }

const char* FullHdDownscaleWord(int outputClass) {
  return outputClass == 1 ? "hd" : outputClass == 2 ? "sd" : "fhd";
}

const char* HdDownscaleWord(int outputClass) { return outputClass == 2 ? "sd" : "hd"; }

const char* ScreenWord(int screenMode) { return screenMode == 0 ? "off" : "on"; }

const char* OsdWord(int osdMode) { return osdMode == 1 ? "on" : osdMode == 2 ? "off" : "auto"; }

std::string SettingsText(const SettingsReadout& settings, const StatusReadout& status) {
  std::string text;
  for (const Entry& entry : SettingsEntries(settings)) {
    text += entry.textKey + ": " + ValueText(entry) + "\n";
  }
  for (const Entry& entry : StatusEntries(status)) {
    text += entry.textKey + ": " + ValueText(entry) + "\n";
  }
  return text;
}

Json SettingsJson(const SettingsReadout& settings, const StatusReadout& status) {
  Json object = Json::object();
  for (const Entry& entry : SettingsEntries(settings)) {
    object[entry.jsonKey] = entry.value ? entry.value->second : Json(nullptr);
  }
  for (const Entry& entry : StatusEntries(status)) {
    object[entry.jsonKey] = entry.value ? entry.value->second : Json(nullptr);
  }
  return object;
}

std::string StatusLine(const StatusReadout& status) {
  std::string line;
  for (const Entry& entry : StatusEntries(status)) {
    if (!line.empty()) line += ", ";
    line += entry.textKey + ": " + ValueText(entry);
  }
  return line;
}

Json StatusJson(const StatusReadout& status) {
  Json object = Json::object();
  for (const Entry& entry : StatusEntries(status)) {
    object[entry.jsonKey] = entry.value ? entry.value->second : Json(nullptr);
  }
  return object;
}

std::string ScanText(const DeviceArray& transmitters, const DeviceArray& receivers) {
  std::string text;
  AppendDeviceLines("Tx devices", transmitters, &text);
  AppendDeviceLines("Rx devices", receivers, &text);
  return text;
}

Json ScanJson(const DeviceArray& transmitters, const DeviceArray& receivers) {
  Json object = Json::object();
  object["tx"] = Json::array();
  object["rx"] = Json::array();
  for (int i = 0; i < transmitters.count; ++i) object["tx"].push_back(DeviceJson(transmitters.items[i]));
  for (int i = 0; i < receivers.count; ++i) object["rx"].push_back(DeviceJson(receivers.items[i]));
  return object;
}

std::string JsonText(const Json& value, bool pretty) {
  return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zentrel::cli
