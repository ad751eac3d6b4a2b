#include "devices/setting_table.h"

#include <cstring>
#include <type_traits>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

template <class>
struct MemberTraits;
template <class S, class T>
struct MemberTraits<Field<T> S::*> {
  using Settings = S;
  using Value = T;
};
template <auto M>
using SettingsOf = typename MemberTraits<decltype(M)>::Settings;
template <auto M>
using ValueOf = typename MemberTraits<decltype(M)>::Value;

// --- How `get` shows a value.

SettingValue Shown(std::string_view key, bool read, ValueForm form, std::string text,
                   std::string raw = {}) {
  SettingValue v;
  v.key = std::string(key);
  v.read = read;
  v.form = form;
  v.text = std::move(text);
  v.raw = std::move(raw);
  return v;
}

SettingValue PlainText(std::string_view key, bool read, const std::string& text) {
  return Shown(key, read, ValueForm::Text, text, text);
}

// --- How a value is parsed, checked and formatted, by its kind of value.

struct NameCodec {
  using Value = TextField;
  static bool Parse(std::string_view text, TextField* v) { return ParseDeviceName(text, v); }
  static std::string Format(const TextField& v) { return ShownText(v); }
  static SettingValue Show(std::string_view key, const Field<TextField>& f) {
    return Shown(key, f.read, ValueForm::Text, ShownText(f.value), TextFieldBytes(f.value));
  }
};

template <class T>
SettingValue NumberShown(std::string_view key, const Field<T>& f) {
  SettingValue v = Shown(key, f.read, ValueForm::Number, std::to_string(static_cast<long>(f.value)));
  v.number = static_cast<long>(f.value);
  return v;
}

struct Number16Codec {
  using Value = uint16_t;
  static bool Parse(std::string_view text, uint16_t* v) { return ParseUnsigned16(text, v); }
  static std::string Format(uint16_t v) { return std::to_string(v); }
  static SettingValue Show(std::string_view key, const Field<uint16_t>& f) {
    return NumberShown(key, f);
  }
};

struct BaudrateCodec {
  using Value = int;
  static bool Parse(std::string_view text, int* v) {
    uint32_t baud = 0;
    if (!ParseBaudrate(text, &baud)) return false;
    *v = static_cast<int>(baud);
    return true;
  }
  static std::string Format(int v) { return std::to_string(v); }
  static SettingValue Show(std::string_view key, const Field<int>& f) { return NumberShown(key, f); }
};

template <long kMax>
struct BoundedCodec {
  using Value = int;
  static bool Parse(std::string_view text, int* v) {
    long value = 0;
    if (!ParseBoundedInt(text, 0, kMax, &value)) return false;
    *v = static_cast<int>(value);
    return true;
  }
  static std::string Format(int v) { return std::to_string(v); }
  static SettingValue Show(std::string_view key, const Field<int>& f) { return NumberShown(key, f); }
};

template <const WordList& kWords>
struct WordCodec {
  using Value = int;
  static bool Parse(std::string_view text, int* v) { return kWords.FromWord(text, v); }
  static std::string Format(int v) { return kWords.Word(v); }
  static SettingValue Show(std::string_view key, const Field<int>& f) {
    return PlainText(key, f.read, kWords.Word(f.value));
  }
};

struct MacCodec {
  using Value = MacAddress;
  static bool Parse(std::string_view text, MacAddress* v) { return ParseMacAddress(text, v->data()); }
  static std::string Format(const MacAddress& v) { return FormatMacAddress(v); }
  static SettingValue Show(std::string_view key, const Field<MacAddress>& f) {
    return PlainText(key, f.read, FormatMacAddress(f.value));
  }
};

// --- Rows.

template <class Settings>
using WriteFn = int (*)(const uint8_t* deviceIp, const Settings& wanted);

// The parts every row of a field has, whatever its value.
template <auto M>
SettingRow<SettingsOf<M>> FieldRow(std::optional<SettingId> id, const char* name,
                                   const char* words, std::span<const KeyRule> keys,
                                   ReadStep<SettingsOf<M>> read, const char* writeOperation,
                                   WriteFn<SettingsOf<M>> write) {
  using S = SettingsOf<M>;
  SettingRow<S> row{};
  row.id = id;
  row.name = name;
  row.words = words;
  row.keys = keys;
  row.read = read;
  row.writeOperation = writeOperation;
  row.write = write;
  row.given = [](const S& s) { return (s.*M).read; };
  row.forget = [](S* s) { (s->*M).read = false; };
  row.differs = [](const S& a, const S& b) { return !((a.*M).value == (b.*M).value); };
  return row;
}

// A setting `set` takes under one key.
template <auto M, class Codec>
SettingRow<SettingsOf<M>> Row(SettingId id, const char* words, const KeyRule (&key)[1],
                              ReadStep<SettingsOf<M>> read, const char* writeOperation,
                              WriteFn<SettingsOf<M>> write) {
  using S = SettingsOf<M>;
  using T = ValueOf<M>;
  static_assert(std::is_same_v<T, typename Codec::Value>);
  SettingRow<S> row = FieldRow<M>(id, key[0].key, words, key, read, writeOperation, write);
  row.parse = [](std::string_view, std::string_view text, S* wanted, IpSetupParts*) {
    T value{};
    if (!Codec::Parse(text, &value)) return false;
    (wanted->*M).Set(value);
    return true;
  };
  row.format = [](std::string_view, const S& s) { return Codec::Format((s.*M).value); };
  row.shown = [](std::string_view k, const S& s) { return Codec::Show(k, s.*M); };
  if constexpr (std::is_arithmetic_v<T>) {
    row.number = [](const S& s) { return static_cast<long>((s.*M).value); };
    row.setNumber = [](S* s, long value) { (s->*M).Set(static_cast<T>(value)); };
  }
  return row;
}

// A value the device reports and nobody writes.
template <auto M>
SettingRow<SettingsOf<M>> ReadOnlyRow(const char* name, ReadStep<SettingsOf<M>> read,
                                      bool inGet = true) {
  using S = SettingsOf<M>;
  SettingRow<S> row = FieldRow<M>(std::nullopt, name, name, {}, read, nullptr, nullptr);
  row.inGet = inGet;
  if constexpr (std::is_same_v<ValueOf<M>, TextField>) {
    row.format = [](std::string_view, const S& s) { return ShownText((s.*M).value); };
    row.shown = [](std::string_view k, const S& s) { return NameCodec::Show(k, s.*M); };
  } else {
    row.format = [](std::string_view, const S& s) { return FormatDottedQuad((s.*M).value); };
    row.shown = [](std::string_view k, const S& s) {
      return PlainText(k, (s.*M).read, FormatDottedQuad((s.*M).value));
    };
  }
  return row;
}

// Ones then zeros: 255.0.255.0 is no netmask a device can use.
bool IsContiguousNetmask(const Ipv4Address& mask) {
  const uint32_t bits = (uint32_t{mask[0]} << 24) | (uint32_t{mask[1]} << 16) |
                        (uint32_t{mask[2]} << 8) | mask[3];
  const uint32_t inverted = ~bits;
  return (inverted & (inverted + 1)) == 0;
}

constexpr KeyRule kIpSetupKeys[] = {
    {"ip", "a dotted-quad address such as 192.168.1.10"},
    {"netmask", "a netmask such as 255.255.255.0 (ones first, without a gap)"},
    {"gateway", "a dotted-quad address such as 192.168.1.1"},
};

template <auto M>
std::string IpPartText(std::string_view key, const SettingsOf<M>& s) {
  const IpSetup& setup = (s.*M).value;
  return FormatDottedQuad(key == "ip"        ? setup.address
                          : key == "netmask" ? setup.netmask
                                             : setup.gateway);
}

// The IP setup: one record on the wire, three keys for people.
template <auto M>
SettingRow<SettingsOf<M>> IpSetupRow(ReadStep<SettingsOf<M>> read, const char* writeOperation,
                                     WriteFn<SettingsOf<M>> write) {
  using S = SettingsOf<M>;
  SettingRow<S> row =
      FieldRow<M>(SettingId::IpSetup, "ip", "IP setup", kIpSetupKeys, read, writeOperation, write);
  row.parse = [](std::string_view key, std::string_view text, S* wanted, IpSetupParts* parts) {
    Ipv4Address address{};
    if (!ParseDottedQuad(text, &address)) return false;
    if (key == "netmask" && !IsContiguousNetmask(address)) return false;
    IpSetup setup = (wanted->*M).value;
    uint8_t* part = key == "ip" ? setup.address : key == "netmask" ? setup.netmask : setup.gateway;
    bool* given = key == "ip" ? &parts->address : key == "netmask" ? &parts->netmask : &parts->gateway;
    std::memcpy(part, address.data(), 4);
    *given = true;
    (wanted->*M).Set(setup);
    return true;
  };
  row.format = IpPartText<M>;
  row.shown = [](std::string_view key, const S& s) {
    return PlainText(key, (s.*M).read, IpPartText<M>(key, s));
  };
  return row;
}

// Reads into a local and moves the value into the field only on success.
template <class T, class Read>
int ReadInto(Field<T>* field, Read read) {
  T value{};
  const int result = read(&value);
  if (result >= 0) field->Set(value);
  return result;
}

// The keys of one row each.
constexpr KeyRule kNameKey[] = {{"name", "at most 32 bytes of UTF-8 text without control characters"}};
constexpr KeyRule kDhcpKey[] = {{"dhcp", "on or off"}};
constexpr KeyRule kGroupKey[] = {{"group", "a number from 0 to 65535"}};
constexpr KeyRule kBaudKey[] = {
    {"baud", "one of 115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400"}};
constexpr KeyRule kFhdBitrateKey[] = {{"fhd-bitrate", "a number of Kbps from 0 to 65535"}};
constexpr KeyRule kHdBitrateKey[] = {{"hd-bitrate", "a number of Kbps from 0 to 65535"}};
constexpr KeyRule kSdBitrateKey[] = {{"sd-bitrate", "a number of Kbps from 0 to 65535"}};
constexpr KeyRule kFhdDownscaleKey[] = {{"fhd-downscale", "fhd, hd or sd"}};
constexpr KeyRule kHdDownscaleKey[] = {{"hd-downscale", "hd or sd"}};
constexpr KeyRule kOutputPathKey[] = {{"output-path", "a number from 0 to 3"}};
constexpr KeyRule kScreenKey[] = {{"screen", "on or off"}};
constexpr KeyRule kOsdKey[] = {{"osd", "auto, on or off"}};
constexpr KeyRule kMacKey[] = {
    {"mac", "12 hexadecimal digits, optionally in pairs joined by ':' or '-'"}};

using Tx = TxSettings;
using Rx = RxSettings;

// The setup pages' orders, by row name.
constexpr const char* kTxReadOrder[] = {
    "name",       "dhcp",        "ip",          "group",         "baud", "fhd-bitrate",
    "hd-bitrate", "sd-bitrate", "output-path", "fhd-downscale", "mac",  "tx-version"};
constexpr const char* kTxUpdateOrder[] = {
    "dhcp",        "output-path", "baud",       "group", "fhd-downscale", "hd-downscale",
    "fhd-bitrate", "hd-bitrate",  "sd-bitrate", "ip",    "mac",           "name"};
constexpr const char* kRxReadOrder[] = {"dhcp", "ip",   "group", "baud", "screen",
                                        "mac",  "name", "tx-ip", "osd",  "version"};
constexpr const char* kRxUpdateOrder[] = {"dhcp", "screen", "baud", "group",
                                          "ip",   "mac",    "name", "osd"};

}  // namespace

const SettingTable<TxSettings>& TxSettingTable() {
  static const SettingRow<Tx> rows[] = {
      Row<&Tx::deviceName, NameCodec>(
          SettingId::DeviceName, "device name", kNameKey,
          {"TxGetDeviceName",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->deviceName, [&](TextField* v) { return TxGetDeviceName(ip, v->data()); });
           }},
          "TxSetDeviceName",
          [](const uint8_t* ip, const Tx& w) { return TxSetDeviceName(ip, w.deviceName.value.data()); }),
      Row<&Tx::dhcp, WordCodec<kDhcpWords>>(
          SettingId::Dhcp, "DHCP", kDhcpKey,
          {"TxGetDhcp",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->dhcp, [&](int* v) { return TxGetDhcp(ip, v); });
           }},
          "TxSetDhcp", [](const uint8_t* ip, const Tx& w) { return TxSetDhcp(ip, w.dhcp.value); }),
      IpSetupRow<&Tx::ipSetup>(
          {"TxGetIpSetup",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->ipSetup, [&](IpSetup* v) { return TxGetIpSetup(ip, v); });
           }},
          "TxSetIpSetup", [](const uint8_t* ip, const Tx& w) { return TxSetIpSetup(ip, &w.ipSetup.value); }),
      Row<&Tx::groupId, Number16Codec>(
          SettingId::GroupId, "group ID", kGroupKey,
          {"TxGetGroupId",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->groupId, [&](uint16_t* v) { return TxGetGroupId(ip, v); });
           }},
          "TxSetGroupId", [](const uint8_t* ip, const Tx& w) { return TxSetGroupId(ip, w.groupId.value); }),
      Row<&Tx::uartBaudrate, BaudrateCodec>(
          SettingId::UartBaudrate, "UART baud rate", kBaudKey,
          {"TxGetUartBaudrate",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->uartBaudrate, [&](int* v) { return TxGetUartBaudrate(ip, v); });
           }},
          "TxSetUartBaudrate",
          [](const uint8_t* ip, const Tx& w) {
            return TxSetUartBaudrate(ip, static_cast<uint32_t>(w.uartBaudrate.value));
          }),
      // A bitrate per resolution class: 0 Full HD, 1 HD, 2 SD.
      Row<&Tx::fhdBitrate, Number16Codec>(
          SettingId::FhdBitrate, "FHD bitrate", kFhdBitrateKey,
          {"TxGetVideoBitrate class 0",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->fhdBitrate, [&](uint16_t* v) { return TxGetVideoBitrate(ip, 0, v); });
           }},
          "TxSetVideoBitrate",
          [](const uint8_t* ip, const Tx& w) { return TxSetVideoBitrate(ip, 0, w.fhdBitrate.value); }),
      Row<&Tx::hdBitrate, Number16Codec>(
          SettingId::HdBitrate, "HD bitrate", kHdBitrateKey,
          {"TxGetVideoBitrate class 1",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->hdBitrate, [&](uint16_t* v) { return TxGetVideoBitrate(ip, 1, v); });
           }},
          "TxSetVideoBitrate",
          [](const uint8_t* ip, const Tx& w) { return TxSetVideoBitrate(ip, 1, w.hdBitrate.value); }),
      Row<&Tx::sdBitrate, Number16Codec>(
          SettingId::SdBitrate, "SD bitrate", kSdBitrateKey,
          {"TxGetVideoBitrate class 2",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->sdBitrate, [&](uint16_t* v) { return TxGetVideoBitrate(ip, 2, v); });
           }},
          "TxSetVideoBitrate",
          [](const uint8_t* ip, const Tx& w) { return TxSetVideoBitrate(ip, 2, w.sdBitrate.value); }),
      // One read answers both downscales; each is written on its own.
      Row<&Tx::fhdDownscale, WordCodec<kFhdDownscaleWords>>(
          SettingId::FhdDownscale, "Full HD downscale", kFhdDownscaleKey,
          {"TxGetDownscale",
           [](const uint8_t* ip, Tx* s) {
             int fullHd = 0;
             int hd = 0;
             const int result = TxGetDownscale(ip, &fullHd, &hd);
             if (result >= 0) {
               s->fhdDownscale.Set(fullHd);
               s->hdDownscale.Set(hd);
             }
             return result;
           }},
          "TxSetDownscale",
          [](const uint8_t* ip, const Tx& w) {
            return TxSetDownscale(ip, 0, static_cast<uint8_t>(w.fhdDownscale.value));
          }),
      Row<&Tx::hdDownscale, WordCodec<kHdDownscaleWords>>(
          SettingId::HdDownscale, "HD downscale", kHdDownscaleKey, {"TxGetDownscale", nullptr},
          "TxSetDownscale",
          [](const uint8_t* ip, const Tx& w) {
            return TxSetDownscale(ip, 1, static_cast<uint8_t>(w.hdDownscale.value));
          }),
      Row<&Tx::streamOutputPath, BoundedCodec<3>>(
          SettingId::StreamOutputPath, "stream output path", kOutputPathKey,
          {"TxGetStreamOutputPath",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->streamOutputPath, [&](int* v) { return TxGetStreamOutputPath(ip, v); });
           }},
          "TxSetStreamOutputPath",
          [](const uint8_t* ip, const Tx& w) { return TxSetStreamOutputPath(ip, w.streamOutputPath.value); }),
      Row<&Tx::macAddress, MacCodec>(
          SettingId::MacAddress, "MAC address", kMacKey,
          {"TxGetMacAddress",
           [](const uint8_t* ip, Tx* s) {
             return ReadInto(&s->macAddress, [&](MacAddress* v) { return TxGetMacAddress(ip, v->data()); });
           }},
          "TxSetMacAddress",
          [](const uint8_t* ip, const Tx& w) { return TxSetMacAddress(ip, w.macAddress.value.data()); }),
      // One read answers both versions; they also are read alone, after a
      // firmware upgrade.
      ReadOnlyRow<&Tx::txFirmwareVersion>(
          "tx-version", {"TxGetFirmwareVersions",
                         [](const uint8_t* ip, Tx* s) {
                           uint8_t versions[2 * kTextFieldBytes];
                           const int result = TxGetFirmwareVersions(ip, versions);
                           if (result >= 0) {
                             TextField tx;
                             TextField encoder;
                             std::memcpy(tx.data(), versions, tx.size());
                             std::memcpy(encoder.data(), versions + kTextFieldBytes, encoder.size());
                             s->txFirmwareVersion.Set(tx);
                             s->encoderFirmwareVersion.Set(encoder);
                           }
                           return result;
                         }}),
      ReadOnlyRow<&Tx::encoderFirmwareVersion>("encoder-version", {"TxGetFirmwareVersions", nullptr}),
  };
  static const SettingTable<TxSettings> table{DeviceKind::Transmitter, rows, kTxReadOrder,
                                              kTxUpdateOrder};
  return table;
}

const SettingTable<RxSettings>& RxSettingTable() {
  static const SettingRow<Rx> rows[] = {
      Row<&Rx::deviceName, NameCodec>(
          SettingId::DeviceName, "device name", kNameKey,
          {"RxGetDeviceName",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->deviceName, [&](TextField* v) { return RxGetDeviceName(ip, v->data()); });
           }},
          "RxSetDeviceName",
          [](const uint8_t* ip, const Rx& w) { return RxSetDeviceName(ip, w.deviceName.value.data()); }),
      Row<&Rx::dhcp, WordCodec<kDhcpWords>>(
          SettingId::Dhcp, "DHCP", kDhcpKey,
          {"RxGetDhcp",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->dhcp, [&](int* v) { return RxGetDhcp(ip, v); });
           }},
          "RxSetDhcp", [](const uint8_t* ip, const Rx& w) { return RxSetDhcp(ip, w.dhcp.value); }),
      IpSetupRow<&Rx::ipSetup>(
          {"RxGetIpSetup",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->ipSetup, [&](IpSetup* v) { return RxGetIpSetup(ip, v); });
           }},
          "RxSetIpSetup", [](const uint8_t* ip, const Rx& w) { return RxSetIpSetup(ip, &w.ipSetup.value); }),
      Row<&Rx::groupId, Number16Codec>(
          SettingId::GroupId, "group ID", kGroupKey,
          {"RxGetGroupId",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->groupId, [&](uint16_t* v) { return RxGetGroupId(ip, v); });
           }},
          "RxSetGroupId", [](const uint8_t* ip, const Rx& w) { return RxSetGroupId(ip, w.groupId.value); }),
      Row<&Rx::uartBaudrate, BaudrateCodec>(
          SettingId::UartBaudrate, "UART baud rate", kBaudKey,
          {"RxGetUartBaudrate",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->uartBaudrate, [&](int* v) { return RxGetUartBaudrate(ip, v); });
           }},
          "RxSetUartBaudrate",
          [](const uint8_t* ip, const Rx& w) {
            return RxSetUartBaudrate(ip, static_cast<uint32_t>(w.uartBaudrate.value));
          }),
      Row<&Rx::screenMode, WordCodec<kScreenWords>>(
          SettingId::ScreenMode, "screen mode", kScreenKey,
          {"RxGetScreenMode",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->screenMode, [&](int* v) { return RxGetScreenMode(ip, v); });
           }},
          "RxSetScreenMode", [](const uint8_t* ip, const Rx& w) { return RxSetScreenMode(ip, w.screenMode.value); }),
      Row<&Rx::osdMode, WordCodec<kOsdWords>>(
          SettingId::OsdMode, "OSD information", kOsdKey,
          {"RxGetOsdMode",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->osdMode, [&](int* v) { return RxGetOsdMode(ip, v); });
           }},
          "RxSetOsdMode", [](const uint8_t* ip, const Rx& w) { return RxSetOsdMode(ip, w.osdMode.value); }),
      Row<&Rx::macAddress, MacCodec>(
          SettingId::MacAddress, "MAC address", kMacKey,
          {"RxGetMacAddress",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->macAddress, [&](MacAddress* v) { return RxGetMacAddress(ip, v->data()); });
           }},
          "RxSetMacAddress",
          [](const uint8_t* ip, const Rx& w) { return RxSetMacAddress(ip, w.macAddress.value.data()); }),
      ReadOnlyRow<&Rx::rxFirmwareVersion>(
          "version", {"RxGetFirmwareVersion",
                      [](const uint8_t* ip, Rx* s) {
                        return ReadInto(&s->rxFirmwareVersion,
                                        [&](TextField* v) { return RxGetFirmwareVersion(ip, v->data()); });
                      }}),
      // The transmitter that feeds the receiver: read with the settings, shown
      // by the status (StatusValues), not by `get`.
      ReadOnlyRow<&Rx::txIp>(
          "tx-ip",
          {"RxGetTxIp",
           [](const uint8_t* ip, Rx* s) {
             return ReadInto(&s->txIp, [&](Ipv4Address* v) { return RxGetTxIp(ip, v->data()); });
           }},
          false),
  };
  static const SettingTable<RxSettings> table{DeviceKind::Receiver, rows, kRxReadOrder,
                                              kRxUpdateOrder};
  return table;
}

}  // namespace zentrel
