/*
 * Builds the two tables that describe each setting once: its keys, how it is read and written, and
 * how its value is parsed, compared and shown. Row, IpSetupRow and ReadOnlyRow take a pointer to a
 * record's field as a template argument and bind the row's functions to that field. A codec
 * supplies the text side, and ReadField, WriteField and their special cases supply the command
 * side. The order lists refer to rows by name, so renaming a row means changing them too.
 */
#include "devices/setting_table.h"

#include <cstring>
#include <iterator>
#include <type_traits>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

// Splits a pointer to a Field member into the record's type and the value's type, so a template
// given only &Tx::groupId knows both TxSettings and uint16_t. This general form has no body, so a
// pointer to a member that is not a Field does not compile.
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
  // The number and the flag keep their defaults here; NumberShown adds the number afterwards.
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
    // The text and the raw form are made by different functions here, unlike in PlainText, which
    // uses one string for both.
    return Shown(key, f.read, ValueForm::Text, ShownText(f.value), TextFieldBytes(f.value));
  }
};

template <class T>
SettingValue NumberShown(std::string_view key, const Field<T>& f) {
  SettingValue v =
      Shown(key, f.read, ValueForm::Number, std::to_string(static_cast<long>(f.value)));
  // Kept beside the text so that nobody has to parse it back; a long holds every uint16_t and
  // every int.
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
    // The parser fills a uint32_t while the record holds an int, hence the local. On failure *v is
    // not touched.
    if (!ParseBaudrate(text, &baud)) return false;
    *v = static_cast<int>(baud);
    return true;
  }
  static std::string Format(int v) { return std::to_string(v); }
  static SettingValue Show(std::string_view key, const Field<int>& f) {
    return NumberShown(key, f);
  }
};

template <long kMax>
struct BoundedCodec {
  using Value = int;
  static bool Parse(std::string_view text, int* v) {
    long value = 0;
    // BoundedCodec<3> asks for a number from 0 to 3, so the narrowing to int below loses nothing.
    if (!ParseBoundedInt(text, 0, kMax, &value)) return false;
    *v = static_cast<int>(value);
    return true;
  }
  static std::string Format(int v) { return std::to_string(v); }
  static SettingValue Show(std::string_view key, const Field<int>& f) {
    return NumberShown(key, f);
  }
};

// The word list is a template argument, so each list gives a codec type of its own with static
// functions and no state. A list used this way must have static storage.
template <const WordList& kWords>
struct WordCodec {
  using Value = int;
  static bool Parse(std::string_view text, int* v) { return kWords.FromWord(text, v); }
  static std::string Format(int v) { return kWords.Word(v); }
  static SettingValue Show(std::string_view key, const Field<int>& f) {
    // A word setting is shown as text and its number is not put into the SettingValue. The number
    // can still be reached through the row, because Row adds number and setNumber for an int
    // field.
    return PlainText(key, f.read, kWords.Word(f.value));
  }
};

struct MacCodec {
  using Value = MacAddress;
  static bool Parse(std::string_view text, MacAddress* v) {
    return ParseMacAddress(text, v->data());
  }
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
SettingRow<SettingsOf<M>> FieldRow(std::optional<SettingId> id, const char* name, const char* words,
                                   std::span<const KeyRule> keys, ReadStep<SettingsOf<M>> read,
                                   const char* writeOperation, WriteFn<SettingsOf<M>> write) {
  using S = SettingsOf<M>;
  // Members not set below keep the type's defaults. The builders add parse, number and setNumber
  // only where the setting supports them.
  SettingRow<S> row{};
  row.id = id;
  row.name = name;
  row.words = words;
  row.keys = keys;
  row.read = read;
  row.writeOperation = writeOperation;
  row.write = write;
  // One mark serves two purposes: in a record filled from a device it says the field was read, in
  // a wanted record that its key was given.
  row.given = [](const S& s) { return (s.*M).read; };
  // Only the mark goes. The old value stays in the field but no longer counts as read.
  row.forget = [](S* s) { (s->*M).read = false; };
  // Compares the values whatever the marks say, so a caller that cares whether both were read has
  // to check that itself. The form !(a == b) asks no more of the value type than operator==.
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
  // Ties the codec to the field's type: BaudrateCodec on a uint16_t field stops the build instead
  // of converting silently.
  static_assert(std::is_same_v<T, typename Codec::Value>);
  // The row takes its name from its one key, so the order lists, `set` and `get` share a word. The
  // key array is passed on as a span and must live as long as the row.
  SettingRow<S> row = FieldRow<M>(id, key[0].key, words, key, read, writeOperation, write);
  row.parse = [](std::string_view, std::string_view text, S* wanted, IpSetupParts*) {
    // Whatever a failed parse leaves in this local does not reach the wanted record, which keeps
    // the value and mark it had.
    T value{};
    if (!Codec::Parse(text, &value)) return false;
    (wanted->*M).Set(value);
    return true;
  };
  // The key is ignored because the row has just one; the parameter is there for the IP setup,
  // whose row answers for three.
  row.format = [](std::string_view, const S& s) { return Codec::Format((s.*M).value); };
  row.shown = [](std::string_view k, const S& s) { return Codec::Show(k, s.*M); };
  // Names and MAC addresses are no single number, so their rows keep the defaults for these two
  // members.
  if constexpr (std::is_arithmetic_v<T>) {
    row.number = [](const S& s) { return static_cast<long>((s.*M).value); };
    // The cast narrows: 65536 put into a uint16_t field becomes 0, so the caller must pass a value
    // already in the setting's range.
    row.setNumber = [](S* s, long value) { (s->*M).Set(static_cast<T>(value)); };
  }
  return row;
}

// A value the device reports and nobody writes.
template <auto M>
SettingRow<SettingsOf<M>> ReadOnlyRow(const char* name, ReadStep<SettingsOf<M>> read,
                                      bool inGet = true) {
  using S = SettingsOf<M>;
  // Without an id, keys or a write function the row can be read and shown but not set. Its name
  // also serves as its words.
  SettingRow<S> row = FieldRow<M>(std::nullopt, name, name, {}, read, nullptr, nullptr);
  row.inGet = inGet;
  // Read-only values are either text or an address. The other branch formats as a dotted quad, so
  // a value of a third sort needs a branch of its own.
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
  // The top byte is widened before the shift, because as a plain int a byte of 128 or more shifted
  // by 24 would reach the sign bit.
  const uint32_t bits =
      (uint32_t{mask[0]} << 24) | (uint32_t{mask[1]} << 16) | (uint32_t{mask[2]} << 8) | mask[3];
  const uint32_t inverted = ~bits;
  return (inverted & (inverted + 1)) == 0;
}

// The row's parser and IpPartText test for "ip" and "netmask" and take any other key for the
// gateway, so a key added or renamed here needs a change in both.
constexpr KeyRule kIpSetupKeys[] = {
    {"ip", "a dotted-quad address such as 192.168.1.10", {}, "IP"},
    {"netmask", "a netmask such as 255.255.255.0 (ones first, without a gap)", {}, "netmask"},
    {"gateway", "a dotted-quad address such as 192.168.1.1", {}, "gateway"},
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
  // The row shares the name "ip" with its first key. In the order lists that name stands for the
  // whole record, all three addresses in one transaction.
  SettingRow<S> row =
      FieldRow<M>(SettingId::IpSetup, "ip", "IP setup", kIpSetupKeys, read, writeOperation, write);
  row.parse = [](std::string_view key, std::string_view text, S* wanted, IpSetupParts* parts) {
    Ipv4Address address{};
    if (!ParseDottedQuad(text, &address)) return false;
    // Only the netmask has a shape to check; the address and the gateway may be any dotted quad
    // that parses.
    if (key == "netmask" && !IsContiguousNetmask(address)) return false;
    IpSetup setup = (wanted->*M).value;
    uint8_t* part = key == "ip" ? setup.address : key == "netmask" ? setup.netmask : setup.gateway;
    bool* given = key == "ip"        ? &parts->address
                  : key == "netmask" ? &parts->netmask
                                     : &parts->gateway;
    // Both checks lie above this line, so a rejected value changes neither the record nor the
    // flags.
    std::memcpy(part, address.data(), 4);
    *given = true;
    (wanted->*M).Set(setup);
    return true;
  };
  row.format = IpPartText<M>;
  // The three keys share one read mark, because a single command answers them together.
  row.shown = [](std::string_view key, const S& s) {
    return PlainText(key, (s.*M).read, IpPartText<M>(key, s));
  };
  return row;
}

// Reads into a local and moves the value into the field only on success.
template <class T, class Read>
int ReadInto(Field<T>* field, Read read) {
  // On a negative result the field keeps both its value and its mark. A failed read therefore
  // shows as not read only because RunReads cleared the marks beforehand.
  T value{};
  const int result = read(&value);
  if (result >= 0) field->Set(value);
  return result;
}

// The read of a field that one operation answers alone; byte fields (name,
// MAC address, addresses) go by their bytes.
template <auto M, auto Get>
int ReadField(const uint8_t* ip, SettingsOf<M>* s) {
  using T = ValueOf<M>;
  return ReadInto(&(s->*M), [&](T* v) {
    // IpSetup is a class too, but its command takes the whole struct, so it is kept out of this
    // branch and passed by pointer like the numbers.
    if constexpr (std::is_class_v<T> && !std::is_same_v<T, IpSetup>) {
      return Get(ip, v->data());
    } else {
      return Get(ip, v);
    }
  });
}

// The write of a field that one operation takes alone.
template <auto M, auto Set>
int WriteField(const uint8_t* ip, const SettingsOf<M>& w) {
  using T = ValueOf<M>;
  const T& v = (w.*M).value;
  // IpSetup has to be tested before the general class branch, which would call data() on it.
  // Numbers go by value.
  if constexpr (std::is_same_v<T, IpSetup>) {
    return Set(ip, &v);
  } else if constexpr (std::is_class_v<T>) {
    return Set(ip, v.data());
  } else {
    return Set(ip, v);
  }
}

// A bitrate per resolution class: 0 Full HD, 1 HD, 2 SD.
template <auto M, uint8_t kClass>
int ReadBitrate(const uint8_t* ip, TxSettings* s) {
  // The class is a template argument because a ReadStep holds a plain function pointer taking only
  // the address and the record; each bitrate row therefore gets a function of its own.
  return ReadInto(&(s->*M), [&](uint16_t* v) { return TxGetVideoBitrate(ip, kClass, v); });
}
template <auto M, uint8_t kClass>
int WriteBitrate(const uint8_t* ip, const TxSettings& w) {
  return TxSetVideoBitrate(ip, kClass, (w.*M).value);
}

// One read answers both downscales; each is written on its own (class 0:
// a Full HD source, 1: an HD source).
int ReadDownscales(const uint8_t* ip, TxSettings* s) {
  int fullHd = 0;
  int hd = 0;
  // Both values wait in locals until the result is known, so either both fields are set or neither
  // is.
  const int result = TxGetDownscale(ip, &fullHd, &hd);
  if (result >= 0) {
    s->fhdDownscale.Set(fullHd);
    s->hdDownscale.Set(hd);
  }
  return result;
}
template <auto M, uint8_t kClass>
int WriteDownscale(const uint8_t* ip, const TxSettings& w) {
  // Each call carries one class, so changing the HD downscale alone leaves the Full HD one out of
  // the write.
  return TxSetDownscale(ip, kClass, static_cast<uint8_t>((w.*M).value));
}

// One read answers both versions.
int ReadTxVersions(const uint8_t* ip, TxSettings* s) {
  // The answer holds two texts back to back, the transmitter's first and the encoder's from byte
  // kTextFieldBytes on.
  uint8_t versions[2 * kTextFieldBytes];
  const int result = TxGetFirmwareVersions(ip, versions);
  if (result >= 0) {
    TextField tx;
    TextField encoder;
    // The lengths come from TextField and the second offset from kTextFieldBytes; they must agree
    // for the copies to split the buffer correctly.
    std::memcpy(tx.data(), versions, tx.size());
    std::memcpy(encoder.data(), versions + kTextFieldBytes, encoder.size());
    s->txFirmwareVersion.Set(tx);
    s->encoderFirmwareVersion.Set(encoder);
  }
  return result;
}

// The values of the keys that take a fixed list, as `set` spells them.
constexpr const char* kBaudChoices[] = {"115200", "57600", "38400", "28800",
                                        "19200",  "9600",  "4800",  "2400"};
// This compares counts only. A rate added to one list alone stops the build, but a changed rate
// does not, so the spellings have to be kept in step by hand.
static_assert(std::size(kBaudChoices) == kBaudrates.size());
constexpr const char* kOutputPathChoices[] = {"0", "1", "2", "3"};
static_assert(std::size(kOutputPathChoices) == kStreamOutputPathItems.size());

// The keys of one row each.
constexpr KeyRule kNameKey[] = {
    {"name", "at most 32 bytes of UTF-8 text without control characters"}};
// The third member lists the words a key accepts; keys with free input, such as "name" and
// "group", leave it out.
constexpr KeyRule kDhcpKey[] = {{"dhcp", "on or off", kOnOffWords}};
// 65535 is the largest uint16_t, the type that holds the group ID and the bitrates.
constexpr KeyRule kGroupKey[] = {{"group", "a number from 0 to 65535"}};
constexpr KeyRule kBaudKey[] = {
    {"baud", "one of 115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400", kBaudChoices}};
constexpr KeyRule kFhdBitrateKey[] = {{"fhd-bitrate", "a number of Kbps from 0 to 65535"}};
constexpr KeyRule kHdBitrateKey[] = {{"hd-bitrate", "a number of Kbps from 0 to 65535"}};
constexpr KeyRule kSdBitrateKey[] = {{"sd-bitrate", "a number of Kbps from 0 to 65535"}};
constexpr KeyRule kFhdDownscaleKey[] = {{"fhd-downscale", "fhd, hd or sd", kFhdDownscaleWordItems}};
constexpr KeyRule kHdDownscaleKey[] = {{"hd-downscale", "hd or sd", kHdDownscaleWordItems}};
constexpr KeyRule kOutputPathKey[] = {{"output-path", "a number from 0 to 3", kOutputPathChoices}};
constexpr KeyRule kScreenKey[] = {{"screen", "on or off", kOnOffWords}};
constexpr KeyRule kOsdKey[] = {{"osd", "auto, on or off", kOsdWordItems}};
constexpr KeyRule kMacKey[] = {
    {"mac", "12 hexadecimal digits, optionally in pairs joined by ':' or '-'"}};

using Tx = TxSettings;
using Rx = RxSettings;

// The setup pages' orders, by row name.
constexpr const char* kTxReadOrder[] = {"name",        "dhcp",          "ip",         "group",
                                        "baud",        "fhd-bitrate",   "hd-bitrate", "sd-bitrate",
                                        "output-path", "fhd-downscale", "mac",        "tx-version"};
// Names "hd-downscale", which the read order lacks, because each downscale is written separately,
// and leaves out "tx-version", which has no write.
constexpr const char* kTxUpdateOrder[] = {
    "dhcp",        "output-path", "baud",       "group", "fhd-downscale", "hd-downscale",
    "fhd-bitrate", "hd-bitrate",  "sd-bitrate", "ip",    "mac",           "name"};
// Ten names, the read-only "tx-ip" and "version" among them; the update order that follows has the
// eight that can be written.
constexpr const char* kRxReadOrder[] = {"dhcp", "ip",   "group", "baud", "screen",
                                        "mac",  "name", "tx-ip", "osd",  "version"};
constexpr const char* kRxUpdateOrder[] = {"dhcp", "screen", "baud", "group",
                                          "ip",   "mac",    "name", "osd"};

}  // namespace

// The order of these rows is the order in which keys and values are listed; reads and updates
// follow their own lists of names. A null read function marks a value that comes with another
// row's read: "hd-downscale" with "fhd-downscale", "encoder-version" with "tx-version".
const SettingTable<TxSettings>& TxSettingTable() {
  static const SettingRow<Tx> rows[] = {
      Row<&Tx::deviceName, NameCodec>(
          SettingId::DeviceName, "device name", kNameKey,
          {"TxGetDeviceName", ReadField<&Tx::deviceName, TxGetDeviceName>}, "TxSetDeviceName",
          WriteField<&Tx::deviceName, TxSetDeviceName>),
      Row<&Tx::dhcp, WordCodec<kDhcpWords>>(SettingId::Dhcp, "DHCP", kDhcpKey,
                                            {"TxGetDhcp", ReadField<&Tx::dhcp, TxGetDhcp>},
                                            "TxSetDhcp", WriteField<&Tx::dhcp, TxSetDhcp>),
      IpSetupRow<&Tx::ipSetup>({"TxGetIpSetup", ReadField<&Tx::ipSetup, TxGetIpSetup>},
                               "TxSetIpSetup", WriteField<&Tx::ipSetup, TxSetIpSetup>),
      Row<&Tx::groupId, Number16Codec>(SettingId::GroupId, "group ID", kGroupKey,
                                       {"TxGetGroupId", ReadField<&Tx::groupId, TxGetGroupId>},
                                       "TxSetGroupId", WriteField<&Tx::groupId, TxSetGroupId>),
      Row<&Tx::uartBaudrate, BaudrateCodec>(
          SettingId::UartBaudrate, "UART baud rate", kBaudKey,
          {"TxGetUartBaudrate", ReadField<&Tx::uartBaudrate, TxGetUartBaudrate>},
          "TxSetUartBaudrate", WriteField<&Tx::uartBaudrate, TxSetUartBaudrate>),
      Row<&Tx::fhdBitrate, Number16Codec>(
          SettingId::FhdBitrate, "FHD bitrate", kFhdBitrateKey,
          {"TxGetVideoBitrate class 0", ReadBitrate<&Tx::fhdBitrate, 0>}, "TxSetVideoBitrate",
          WriteBitrate<&Tx::fhdBitrate, 0>),
      Row<&Tx::hdBitrate, Number16Codec>(
          SettingId::HdBitrate, "HD bitrate", kHdBitrateKey,
          {"TxGetVideoBitrate class 1", ReadBitrate<&Tx::hdBitrate, 1>}, "TxSetVideoBitrate",
          WriteBitrate<&Tx::hdBitrate, 1>),
      Row<&Tx::sdBitrate, Number16Codec>(
          SettingId::SdBitrate, "SD bitrate", kSdBitrateKey,
          {"TxGetVideoBitrate class 2", ReadBitrate<&Tx::sdBitrate, 2>}, "TxSetVideoBitrate",
          WriteBitrate<&Tx::sdBitrate, 2>),
      Row<&Tx::fhdDownscale, WordCodec<kFhdDownscaleWords>>(
          SettingId::FhdDownscale, "Full HD downscale", kFhdDownscaleKey,
          {"TxGetDownscale", ReadDownscales}, "TxSetDownscale",
          WriteDownscale<&Tx::fhdDownscale, 0>),
      Row<&Tx::hdDownscale, WordCodec<kHdDownscaleWords>>(
          SettingId::HdDownscale, "HD downscale", kHdDownscaleKey, {"TxGetDownscale", nullptr},
          "TxSetDownscale", WriteDownscale<&Tx::hdDownscale, 1>),
      Row<&Tx::streamOutputPath, BoundedCodec<3>>(
          SettingId::StreamOutputPath, "stream output path", kOutputPathKey,
          {"TxGetStreamOutputPath", ReadField<&Tx::streamOutputPath, TxGetStreamOutputPath>},
          "TxSetStreamOutputPath", WriteField<&Tx::streamOutputPath, TxSetStreamOutputPath>),
      Row<&Tx::macAddress, MacCodec>(
          SettingId::MacAddress, "MAC address", kMacKey,
          {"TxGetMacAddress", ReadField<&Tx::macAddress, TxGetMacAddress>}, "TxSetMacAddress",
          WriteField<&Tx::macAddress, TxSetMacAddress>),
      // Also read alone, after a firmware upgrade.
      ReadOnlyRow<&Tx::txFirmwareVersion>("tx-version", {"TxGetFirmwareVersions", ReadTxVersions}),
      ReadOnlyRow<&Tx::encoderFirmwareVersion>("encoder-version",
                                               {"TxGetFirmwareVersions", nullptr}),
  };
  // Rows and table are local statics, built once in this order on the first call, so pointers to
  // rows stay valid for callers that keep them.
  static const SettingTable<TxSettings> table{DeviceKind::Transmitter, rows, kTxReadOrder,
                                              kTxUpdateOrder};
  return table;
}

// Built like the transmitter's table, but here every row has a read function of its own, since no
// receiver read fills two fields.
const SettingTable<RxSettings>& RxSettingTable() {
  static const SettingRow<Rx> rows[] = {
      Row<&Rx::deviceName, NameCodec>(
          SettingId::DeviceName, "device name", kNameKey,
          {"RxGetDeviceName", ReadField<&Rx::deviceName, RxGetDeviceName>}, "RxSetDeviceName",
          WriteField<&Rx::deviceName, RxSetDeviceName>),
      Row<&Rx::dhcp, WordCodec<kDhcpWords>>(SettingId::Dhcp, "DHCP", kDhcpKey,
                                            {"RxGetDhcp", ReadField<&Rx::dhcp, RxGetDhcp>},
                                            "RxSetDhcp", WriteField<&Rx::dhcp, RxSetDhcp>),
      IpSetupRow<&Rx::ipSetup>({"RxGetIpSetup", ReadField<&Rx::ipSetup, RxGetIpSetup>},
                               "RxSetIpSetup", WriteField<&Rx::ipSetup, RxSetIpSetup>),
      Row<&Rx::groupId, Number16Codec>(SettingId::GroupId, "group ID", kGroupKey,
                                       {"RxGetGroupId", ReadField<&Rx::groupId, RxGetGroupId>},
                                       "RxSetGroupId", WriteField<&Rx::groupId, RxSetGroupId>),
      Row<&Rx::uartBaudrate, BaudrateCodec>(
          SettingId::UartBaudrate, "UART baud rate", kBaudKey,
          {"RxGetUartBaudrate", ReadField<&Rx::uartBaudrate, RxGetUartBaudrate>},
          "RxSetUartBaudrate", WriteField<&Rx::uartBaudrate, RxSetUartBaudrate>),
      Row<&Rx::screenMode, WordCodec<kScreenWords>>(
          SettingId::ScreenMode, "screen mode", kScreenKey,
          {"RxGetScreenMode", ReadField<&Rx::screenMode, RxGetScreenMode>}, "RxSetScreenMode",
          WriteField<&Rx::screenMode, RxSetScreenMode>),
      Row<&Rx::osdMode, WordCodec<kOsdWords>>(
          SettingId::OsdMode, "OSD information", kOsdKey,
          {"RxGetOsdMode", ReadField<&Rx::osdMode, RxGetOsdMode>}, "RxSetOsdMode",
          WriteField<&Rx::osdMode, RxSetOsdMode>),
      Row<&Rx::macAddress, MacCodec>(
          SettingId::MacAddress, "MAC address", kMacKey,
          {"RxGetMacAddress", ReadField<&Rx::macAddress, RxGetMacAddress>}, "RxSetMacAddress",
          WriteField<&Rx::macAddress, RxSetMacAddress>),
      // Also read alone, after a firmware upgrade.
      ReadOnlyRow<&Rx::rxFirmwareVersion>(
          "version",
          {"RxGetFirmwareVersion", ReadField<&Rx::rxFirmwareVersion, RxGetFirmwareVersion>}),
      // The transmitter that feeds the receiver: read with the settings,
      // shown by the status (StatusValues), not by `get`.
      ReadOnlyRow<&Rx::txIp>("tx-ip", {"RxGetTxIp", ReadField<&Rx::txIp, RxGetTxIp>}, false),
  };
  // The kind, the rows and both orders must belong together. A name in the read order that matches
  // no row raises no error: PlanOf skips it and the field is simply not read.
  static const SettingTable<RxSettings> table{DeviceKind::Receiver, rows, kRxReadOrder,
                                              kRxUpdateOrder};
  return table;
}

}  // namespace zentrel
