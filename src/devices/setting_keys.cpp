/*
 * Parses KEY=VALUE arguments into settings records and turns records back into text, driven by the
 * rows of the settings table instead of code for each setting. The templates do the work for both
 * kinds, and the public overloads choose the record type. Keys and values come out in the order of
 * the table's rows. Status values are the exception: they are listed by hand from a DeviceStatus.
 */
#include "devices/setting_keys.h"

#include <cstring>
#include <set>

#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

// Each key of a kind with its row, in the documented order.
template <class Settings>
struct KeyOfRow {
  // Both pointers lead into the static table, so they stay valid after the vector that held them
  // is gone.
  const KeyRule* rule;
  const SettingRow<Settings>* row;
};

template <class Settings>
std::vector<KeyOfRow<Settings>> KeysOf() {
  std::vector<KeyOfRow<Settings>> keys;
  for (const SettingRow<Settings>& row : SettingTableOf<Settings>().rows) {
    // A row without keys, such as a firmware version, adds nothing here, so `set` cannot name it.
    // The IP setup adds three entries that share one row.
    for (const KeyRule& rule : row.keys) keys.push_back({&rule, &row});
  }
  return keys;
}

template <class Settings>
std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const auto& key : KeysOf<Settings>()) names.emplace_back(key.rule->key);
  return names;
}

std::string Joined(const std::vector<std::string>& keys) {
  std::string joined;
  for (const std::string& key : keys) {
    if (!joined.empty()) joined += ", ";
    joined += key;
  }
  return joined;
}

template <class Settings>
bool ParseAll(const std::vector<std::string>& assignments, Settings* wanted, IpSetupParts* ipParts,
              std::string* error) {
  const DeviceKind kind = SettingTableOf<Settings>().kind;
  const auto keys = KeysOf<Settings>();
  // Results gather in locals, so a failure at the last argument leaves *wanted and *ipParts as the
  // caller passed them.
  Settings built;
  IpSetupParts parts;
  std::set<std::string> seen;
  for (const std::string& assignment : assignments) {
    // The first equals sign splits, so "name=a=b" gives the key "name" and the value "a=b". An
    // empty value passes here and is left to the row's parser; "=5" has an empty key and is
    // reported as unknown.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      *error = "expected KEY=VALUE, got '" + EscapeControlText(assignment) + "'";
      return false;
    }
    const std::string key = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const KeyOfRow<Settings>* found = nullptr;
    for (const auto& candidate : keys) {
      if (key == candidate.rule->key) found = &candidate;
    }
    if (found == nullptr) {
      *error = "unknown key '" + EscapeControlText(key) + "' for a " + KindName(kind) +
               " (keys: " + Joined(KeyNames<Settings>()) + ")";
      return false;
    }
    // Two values for one setting leave it unclear which the installer meant.
    if (!seen.insert(key).second) {
      *error = "key '" + key + "' given more than once";
      return false;
    }
    // The parser stores the value in built and sets the field's read mark, which in a wanted
    // record means given. "ip" and "netmask" come in separate calls, each adding its part to the
    // same IpSetup.
    if (!found->row->parse(key, value, &built, &parts)) {
      *error = "invalid value '" + EscapeControlText(value) + "' for '" + key + "': expected " +
               found->rule->expected;
      return false;
    }
  }
  *wanted = built;
  *ipParts = parts;
  return true;
}

template <class Settings>
std::string Assignment(SettingId setting, const Settings& wanted) {
  const SettingRow<Settings>* row = FindSettingRow<Settings>(setting);
  // A setting this kind has no row for, such as OsdMode on a transmitter, yields its key with
  // nothing after the equals sign: "osd=".
  return row != nullptr ? RowAssignment(*row, wanted) : std::string(SettingKey(setting)) + "=";
}

template <class Settings>
std::vector<SettingValue> Values(const Settings& settings) {
  std::vector<SettingValue> values;
  for (const SettingRow<Settings>& row : SettingTableOf<Settings>().rows) {
    if (!row.inGet) continue;
    // Rows without keys are the read-only ones; they are shown under the row's name.
    if (row.keys.empty()) {
      values.push_back(row.shown(row.name, settings));
      continue;
    }
    for (const KeyRule& rule : row.keys) values.push_back(row.shown(rule.key, settings));
  }
  return values;
}

SettingValue PlainText(const char* key, bool read, const std::string& text) {
  SettingValue v;
  v.key = key;
  v.read = read;
  v.text = text;
  v.raw = text;
  return v;
}

SettingValue FlagValue(const char* key, const Field<int>& field, const char* (*word)(int)) {
  SettingValue v;
  v.key = key;
  v.read = field.read;
  v.form = ValueForm::Flag;
  // Any value but 0 sets the flag, while the exact value still chooses the word.
  v.flag = field.value != 0;
  v.text = word(field.value);
  return v;
}

}  // namespace

std::vector<std::string> SettingKeys(DeviceKind kind) {
  return kind == DeviceKind::Transmitter ? KeyNames<TxSettings>() : KeyNames<RxSettings>();
}

std::string SettingValuesHelp(DeviceKind kind) {
  std::string help;
  auto add = [&](const auto& keys) {
    for (const auto& key : keys) {
      help += std::string("  ") + key.rule->key + ": " + key.rule->expected + "\n";
    }
  };
  if (kind == DeviceKind::Transmitter) {
    add(KeysOf<TxSettings>());
  } else {
    add(KeysOf<RxSettings>());
  }
  return help;
}

const char* SettingKey(SettingId setting) {
  // The kind is not needed: a setting that both kinds have carries the same name in both tables,
  // as "group" does.
  if (const auto* row = FindSettingRow<TxSettings>(setting)) return row->name;
  if (const auto* row = FindSettingRow<RxSettings>(setting)) return row->name;
  return "";
}

bool ParseSettingAssignments(const std::vector<std::string>& assignments, TxSettings* wanted,
                             IpSetupParts* ipParts, std::string* error) {
  return ParseAll(assignments, wanted, ipParts, error);
}

bool ParseSettingAssignments(const std::vector<std::string>& assignments, RxSettings* wanted,
                             IpSetupParts* ipParts, std::string* error) {
  return ParseAll(assignments, wanted, ipParts, error);
}

IpSetup MergeIpSetup(const IpSetup& device, const IpSetup& given, const IpSetupParts& parts) {
  // The IP setup is written as one record, so the parts not given must go back as the device has
  // them. With only "gateway" given, address and netmask stay the device's.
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

std::vector<SettingValue> SettingValues(const TxSettings& s) { return Values(s); }
std::vector<SettingValue> SettingValues(const RxSettings& s) { return Values(s); }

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
    // With "lan" read and the next two not, "video-lock" is marked attempted and "hdcp" is not.
    // This relies on the values standing in the order in which the cycle asks for them.
    value.attempted = !failedBefore;
    failedBefore = true;
  }
  return values;
}

}  // namespace zentrel
