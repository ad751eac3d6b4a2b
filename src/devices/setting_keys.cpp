#include "devices/setting_keys.h"

#include <cstring>
#include <set>
#include <type_traits>

#include "devices/value_tables.h"
#include "devices/wire_text.h"

namespace zentrel {

namespace {

enum KindMask { kTx = 1, kRx = 2, kBoth = 3 };

int MaskOf(DeviceKind kind) { return kind == DeviceKind::Transmitter ? kTx : kRx; }

struct KeyRule {
  const char* key;
  int kinds;
  const char* expected;  // completes "expected ..."
};

// The documented order.
const KeyRule kKeys[] = {
    {"name", kBoth, "at most 32 bytes of UTF-8 text without control characters"},
    {"dhcp", kBoth, "on or off"},
    {"ip", kBoth, "a dotted-quad address such as 192.168.1.10"},
    {"netmask", kBoth, "a netmask such as 255.255.255.0 (ones first, without a gap)"},
    {"gateway", kBoth, "a dotted-quad address such as 192.168.1.1"},
    {"group", kBoth, "a number from 0 to 65535"},
    {"baud", kBoth, "one of 115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400"},
    {"fhd-bitrate", kTx, "a number of Kbps from 0 to 65535"},
    {"hd-bitrate", kTx, "a number of Kbps from 0 to 65535"},
    {"sd-bitrate", kTx, "a number of Kbps from 0 to 65535"},
    {"fhd-downscale", kTx, "fhd, hd or sd"},
    {"hd-downscale", kTx, "hd or sd"},
    {"output-path", kTx, "a number from 0 to 3"},
    {"screen", kRx, "on or off"},
    {"osd", kRx, "auto, on or off"},
    {"mac", kBoth, "12 hexadecimal digits, optionally in pairs joined by ':' or '-'"},
};

const KeyRule* FindKey(DeviceKind kind, std::string_view key) {
  for (const KeyRule& rule : kKeys) {
    if ((rule.kinds & MaskOf(kind)) && key == rule.key) return &rule;
  }
  return nullptr;
}

std::string JoinedKeys(DeviceKind kind) {
  std::string joined;
  for (const std::string& key : SettingKeys(kind)) {
    if (!joined.empty()) joined += ", ";
    joined += key;
  }
  return joined;
}

template <class T>
bool Take(bool parsed, const T& value, Field<T>* field) {
  if (parsed) field->Set(value);
  return parsed;
}

bool WordInto(bool (*fromWord)(std::string_view, int*), std::string_view text, Field<int>* field) {
  int value = 0;
  return Take(fromWord(text, &value), value, field);
}

// Ones then zeros: 255.0.255.0 is no netmask a device can use.
bool IsContiguousNetmask(const Ipv4Address& mask) {
  const uint32_t bits = (uint32_t{mask[0]} << 24) | (uint32_t{mask[1]} << 16) | (uint32_t{mask[2]} << 8) | mask[3];
  const uint32_t inverted = ~bits;
  return (inverted & (inverted + 1)) == 0;
}

bool AddressPartInto(std::string_view text, uint8_t* part, bool* given, bool netmask = false) {
  Ipv4Address address{};
  if (!ParseDottedQuad(text, &address)) return false;
  if (netmask && !IsContiguousNetmask(address)) return false;
  std::memcpy(part, address.data(), 4);
  *given = true;
  return true;
}

template <class Settings>
bool ParseValue(std::string_view key, std::string_view v, Settings* w, IpSetupParts* parts) {
  constexpr bool tx = std::is_same_v<Settings, TxSettings>;
  if (key == "name") {
    TextField name{};
    return Take(ParseDeviceName(v, &name), name, &w->deviceName);
  }
  if (key == "dhcp") return WordInto(DhcpFromWord, v, &w->dhcp);
  if (key == "ip" || key == "netmask" || key == "gateway") {
    IpSetup setup = w->ipSetup.value;
    const bool ok = key == "ip"        ? AddressPartInto(v, setup.address, &parts->address)
                    : key == "netmask" ? AddressPartInto(v, setup.netmask, &parts->netmask, true)
                                       : AddressPartInto(v, setup.gateway, &parts->gateway);
    return Take(ok, setup, &w->ipSetup);
  }
  if (key == "group") {
    uint16_t group = 0;
    return Take(ParseUnsigned16(v, &group), group, &w->groupId);
  }
  if (key == "baud") {
    uint32_t baud = 0;
    const bool parsed = ParseBaudrate(v, &baud);
    return Take(parsed, static_cast<int>(baud), &w->uartBaudrate);
  }
  if (key == "mac") {
    MacAddress mac{};
    return Take(ParseMacAddress(v, mac.data()), mac, &w->macAddress);
  }
  if constexpr (tx) {
    uint16_t kbps = 0;
    if (key == "fhd-bitrate") return Take(ParseUnsigned16(v, &kbps), kbps, &w->fhdBitrate);
    if (key == "hd-bitrate") return Take(ParseUnsigned16(v, &kbps), kbps, &w->hdBitrate);
    if (key == "sd-bitrate") return Take(ParseUnsigned16(v, &kbps), kbps, &w->sdBitrate);
    if (key == "fhd-downscale") return WordInto(FhdDownscaleFromWord, v, &w->fhdDownscale);
    if (key == "hd-downscale") return WordInto(HdDownscaleFromWord, v, &w->hdDownscale);
    if (key == "output-path") {
      long path = 0;
      const bool parsed = ParseBoundedInt(v, 0, 3, &path);
      return Take(parsed, static_cast<int>(path), &w->streamOutputPath);
    }
  } else {
    if (key == "screen") return WordInto(ScreenFromWord, v, &w->screenMode);
    if (key == "osd") return WordInto(OsdFromWord, v, &w->osdMode);
  }
  return false;
}

template <class Settings>
bool ParseAll(DeviceKind kind, const std::vector<std::string>& assignments, Settings* wanted,
              IpSetupParts* ipParts, std::string* error) {
  Settings built;
  IpSetupParts parts;
  std::set<std::string> seen;
  for (const std::string& assignment : assignments) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      *error = "expected KEY=VALUE, got '" + EscapeControlText(assignment) + "'";
      return false;
    }
    const std::string key = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const KeyRule* rule = FindKey(kind, key);
    if (rule == nullptr) {
      *error = "unknown key '" + EscapeControlText(key) + "' for a " + KindName(kind) +
               " (keys: " + JoinedKeys(kind) + ")";
      return false;
    }
    // Two values for one setting leave it unclear which the installer meant.
    if (!seen.insert(key).second) {
      *error = "key '" + key + "' given more than once";
      return false;
    }
    if (!ParseValue(key, value, &built, &parts)) {
      *error = "invalid value '" + EscapeControlText(value) + "' for '" + key + "': expected " +
               rule->expected;
      return false;
    }
  }
  *wanted = built;
  *ipParts = parts;
  return true;
}

std::string IpSetupAssignment(const IpSetup& setup) {
  return "ip=" + FormatDottedQuad(setup.address) + " netmask=" + FormatDottedQuad(setup.netmask) +
         " gateway=" + FormatDottedQuad(setup.gateway);
}

template <class Settings>
std::string Assignment(SettingId setting, const Settings& w) {
  const std::string key = std::string(SettingKey(setting)) + "=";
  switch (setting) {
    case SettingId::DeviceName: return key + ShownText(w.deviceName.value);
    case SettingId::Dhcp: return key + DhcpWord(w.dhcp.value);
    case SettingId::IpSetup: return IpSetupAssignment(w.ipSetup.value);
    case SettingId::UartBaudrate: return key + std::to_string(w.uartBaudrate.value);
    case SettingId::GroupId: return key + std::to_string(w.groupId.value);
    case SettingId::MacAddress: return key + FormatMacAddress(w.macAddress.value);
    default: break;
  }
  if constexpr (std::is_same_v<Settings, TxSettings>) {
    switch (setting) {
      case SettingId::FhdBitrate: return key + std::to_string(w.fhdBitrate.value);
      case SettingId::HdBitrate: return key + std::to_string(w.hdBitrate.value);
      case SettingId::SdBitrate: return key + std::to_string(w.sdBitrate.value);
      case SettingId::StreamOutputPath: return key + std::to_string(w.streamOutputPath.value);
      case SettingId::FhdDownscale: return key + FhdDownscaleWord(w.fhdDownscale.value);
      case SettingId::HdDownscale: return key + HdDownscaleWord(w.hdDownscale.value);
      default: break;
    }
  } else {
    switch (setting) {
      case SettingId::ScreenMode: return key + ScreenWord(w.screenMode.value);
      case SettingId::OsdMode: return key + OsdWord(w.osdMode.value);
      default: break;
    }
  }
  return key;
}

// Builders of shown values.
SettingValue Base(const char* key, bool read) {
  SettingValue v;
  v.key = key;
  v.read = read;
  return v;
}

SettingValue TextValue(const char* key, bool read, std::string text,
                       std::string raw) {
  SettingValue v = Base(key, read);
  v.form = ValueForm::Text;
  v.text = std::move(text);
  v.raw = std::move(raw);
  return v;
}

SettingValue PlainText(const char* key, bool read, const std::string& text) {
  return TextValue(key, read, text, text);
}

template <class T>
SettingValue NumberValue(const char* key, const Field<T>& field) {
  SettingValue v = Base(key, field.read);
  v.form = ValueForm::Number;
  v.number = static_cast<long>(field.value);
  v.text = std::to_string(v.number);
  return v;
}

SettingValue WordValue(const char* key, const Field<int>& field, const char* (*word)(int)) {
  return PlainText(key, field.read, word(field.value));
}

SettingValue NameValue(const char* key, const Field<TextField>& field) {
  return TextValue(key, field.read, ShownText(field.value), TextFieldBytes(field.value));
}

SettingValue FlagValue(const char* key, const Field<int>& field,
                       const char* (*word)(int)) {
  SettingValue v = Base(key, field.read);
  v.form = ValueForm::Flag;
  v.flag = field.value != 0;
  v.text = word(field.value);
  return v;
}

template <class Settings>
void CommonHead(const Settings& s, std::vector<SettingValue>* values) {
  values->push_back(NameValue("name", s.deviceName));
  values->push_back(WordValue("dhcp", s.dhcp, DhcpWord));
  const IpSetup& ip = s.ipSetup.value;
  values->push_back(PlainText("ip", s.ipSetup.read, FormatDottedQuad(ip.address)));
  values->push_back(PlainText("netmask", s.ipSetup.read, FormatDottedQuad(ip.netmask)));
  values->push_back(PlainText("gateway", s.ipSetup.read, FormatDottedQuad(ip.gateway)));
  values->push_back(NumberValue("group", s.groupId));
  values->push_back(NumberValue("baud", s.uartBaudrate));
}

SettingValue MacValue(const Field<MacAddress>& field) {
  return PlainText("mac", field.read, FormatMacAddress(field.value));
}

}  // namespace

std::vector<std::string> SettingKeys(DeviceKind kind) {
  std::vector<std::string> keys;
  for (const KeyRule& rule : kKeys) {
    if (rule.kinds & MaskOf(kind)) keys.emplace_back(rule.key);
  }
  return keys;
}

std::string SettingValuesHelp(DeviceKind kind) {
  std::string help;
  for (const KeyRule& rule : kKeys) {
    if (rule.kinds & MaskOf(kind)) help += std::string("  ") + rule.key + ": " + rule.expected + "\n";
  }
  return help;
}

const char* SettingKey(SettingId setting) {
  switch (setting) {
    case SettingId::DeviceName: return "name";
    case SettingId::Dhcp: return "dhcp";
    case SettingId::IpSetup: return "ip";
    case SettingId::UartBaudrate: return "baud";
    case SettingId::FhdBitrate: return "fhd-bitrate";
    case SettingId::HdBitrate: return "hd-bitrate";
    case SettingId::SdBitrate: return "sd-bitrate";
    case SettingId::StreamOutputPath: return "output-path";
    case SettingId::FhdDownscale: return "fhd-downscale";
    case SettingId::HdDownscale: return "hd-downscale";
    case SettingId::GroupId: return "group";
    case SettingId::MacAddress: return "mac";
    case SettingId::ScreenMode: return "screen";
    case SettingId::OsdMode: return "osd";
  }
  return "";
}

bool ParseSettingAssignments(const std::vector<std::string>& assignments, TxSettings* wanted,
                             IpSetupParts* ipParts, std::string* error) {
  return ParseAll(DeviceKind::Transmitter, assignments, wanted, ipParts, error);
}

bool ParseSettingAssignments(const std::vector<std::string>& assignments, RxSettings* wanted,
                             IpSetupParts* ipParts, std::string* error) {
  return ParseAll(DeviceKind::Receiver, assignments, wanted, ipParts, error);
}

IpSetup MergeIpSetup(const IpSetup& device, const IpSetup& given, const IpSetupParts& parts) {
  IpSetup merged = device;
  if (parts.address) std::memcpy(merged.address, given.address, 4);
  if (parts.netmask) std::memcpy(merged.netmask, given.netmask, 4);
  if (parts.gateway) std::memcpy(merged.gateway, given.gateway, 4);
  return merged;
}

std::string SettingAssignment(SettingId setting, const TxSettings& wanted) {
  return Assignment(setting, wanted);
}

std::string SettingAssignment(SettingId setting, const RxSettings& wanted) {
  return Assignment(setting, wanted);
}

std::vector<SettingValue> SettingValues(const TxSettings& s) {
  std::vector<SettingValue> values;
  CommonHead(s, &values);
  values.push_back(NumberValue("fhd-bitrate", s.fhdBitrate));
  values.push_back(NumberValue("hd-bitrate", s.hdBitrate));
  values.push_back(NumberValue("sd-bitrate", s.sdBitrate));
  values.push_back(WordValue("fhd-downscale", s.fhdDownscale, FhdDownscaleWord));
  values.push_back(WordValue("hd-downscale", s.hdDownscale, HdDownscaleWord));
  values.push_back(NumberValue("output-path", s.streamOutputPath));
  values.push_back(MacValue(s.macAddress));
  values.push_back(NameValue("tx-version", s.txFirmwareVersion));
  values.push_back(NameValue("encoder-version", s.encoderFirmwareVersion));
  return values;
}

std::vector<SettingValue> SettingValues(const RxSettings& s) {
  std::vector<SettingValue> values;
  CommonHead(s, &values);
  values.push_back(WordValue("screen", s.screenMode, ScreenWord));
  values.push_back(WordValue("osd", s.osdMode, OsdWord));
  values.push_back(MacValue(s.macAddress));
  values.push_back(NameValue("version", s.rxFirmwareVersion));
  return values;
}

std::vector<SettingValue> StatusValues(const DeviceStatus& status) {
  std::vector<SettingValue> values;
  values.push_back(FlagValue("lan", status.lanStatus, LanStatusWord));
  values.push_back(FlagValue("video-lock", status.videoLockMode, VideoLockWord));
  values.push_back(FlagValue("hdcp", status.videoHdcpMode, HdcpWord));
  if (status.kind == DeviceKind::Receiver) {
    values.push_back(PlainText("tx-ip", status.txIp.read, FormatDottedQuad(status.txIp.value)));
  }
  // The cycle stops at its first failure: one value failed, the rest were
  // never asked for.
  bool failedBefore = false;
  for (SettingValue& value : values) {
    if (value.read) continue;
    value.attempted = !failedBefore;
    failedBefore = true;
  }
  return values;
}

}  // namespace zentrel
