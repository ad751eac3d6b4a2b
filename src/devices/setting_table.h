// The table of settings of each kind: one row per setting, holding what
// every other part of the program needs to know of it: its keys (as `set`,
// backups and the HTTP API spell them), its field of the settings record,
// the read that fills that field and the write that sends it, how a value
// is parsed, checked and formatted, and its words.  Parsing and showing by
// key, the read plans, the Update plans, backups and restore differences
// all walk these rows; the setup pages map their controls onto them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_kind.h"
#include "devices/read_plan.h"
#include "devices/settings_record.h"

namespace zentrel {

// One key of `set` and what its value must be (completes "expected ...").
struct KeyRule {
  const char* key;
  const char* expected;
  // The values it takes, as `set` spells them, where they are a fixed list
  // (a form shows a choice of them); empty: any value `expected` allows.
  std::span<const char* const> choices = {};
  // The key's own words where its row has several keys (a form labels
  // each); null: the row's words are the key's.
  const char* words = nullptr;
};

// Which parts of the IP setup were given: the three travel as one record,
// so a part not given has to be taken from the device before it is written.
struct IpSetupParts {
  bool address = false;
  bool netmask = false;
  bool gateway = false;
  bool Any() const { return address || netmask || gateway; }
  bool All() const { return address && netmask && gateway; }
};

// One value as shown.
enum class ValueForm { Text, Number, Flag };
struct SettingValue {
  std::string key;        // as `set` spells it: "video-lock"
  bool read = false;      // false: the read failed or was not made
  bool attempted = true;  // false: not made, after an earlier failure in the cycle
  ValueForm form = ValueForm::Text;
  std::string text;   // as a person reads it; control characters escaped
  std::string raw;    // Text: the stored bytes (for formats that escape themselves)
  long number = 0;    // Number
  bool flag = false;  // Flag
};

template <class Settings>
struct SettingRow {
  // None: a value the device reports and nobody writes (versions, the
  // transmitter a receiver shows).
  std::optional<SettingId> id;
  // The row's name in the orders below, and its first key in `get`.
  const char* name;
  bool inGet = true;              // false: `get` does not show it
  const char* words;              // "group ID", for sentences
  std::span<const KeyRule> keys;  // what `set` takes; empty: read only

  // The read that fills the field; a null read: another row's read fills
  // it too (one command answers both).
  ReadStep<Settings> read;
  const char* writeOperation;  // null: read only
  int (*write)(const uint8_t* deviceIp, const Settings& wanted);

  // One KEY=VALUE of the row's keys into `wanted`, marking its field given;
  // false, and `wanted` untouched, for a value the device cannot hold.
  bool (*parse)(std::string_view key, std::string_view text, Settings* wanted, IpSetupParts* parts);
  // The value of one of the row's keys (or of its name) as `set` takes it
  // and `get` shows it: "12", "on", "10.0.0.2".
  std::string (*format)(std::string_view key, const Settings& settings);
  // The same value as `get` shows it, with its form.
  SettingValue (*shown)(std::string_view key, const Settings& settings);

  bool (*given)(const Settings& settings);  // the field's read mark
  void (*forget)(Settings* settings);       // clears it, keeping the value
  bool (*differs)(const Settings& a, const Settings& b);

  // A number or list setting's value as a number (the pages' controls);
  // null for the others.
  long (*number)(const Settings& settings);
  void (*setNumber)(Settings* settings, long value);
};

template <class Settings>
struct SettingTable {
  DeviceKind kind;
  std::span<const SettingRow<Settings>> rows;  // in the order `get` shows them
  std::span<const char* const> readOrder;      // row names, the setup page's reads
  std::span<const char* const> updateOrder;    // row names, the setup page's Update
};

const SettingTable<TxSettings>& TxSettingTable();
const SettingTable<RxSettings>& RxSettingTable();

template <class Settings>
const SettingTable<Settings>& SettingTableOf();
template <>
inline const SettingTable<TxSettings>& SettingTableOf<TxSettings>() {
  return TxSettingTable();
}
template <>
inline const SettingTable<RxSettings>& SettingTableOf<RxSettings>() {
  return RxSettingTable();
}

// "group=12", what a plan's step writes, in the keys of `set` (the IP
// setup: "ip=... netmask=... gateway=...").
template <class Settings>
std::string RowAssignment(const SettingRow<Settings>& row, const Settings& settings) {
  std::string text;
  for (const KeyRule& rule : row.keys) {
    if (!text.empty()) text += ' ';
    text += std::string(rule.key) + "=" + row.format(rule.key, settings);
  }
  return text;
}

// The row of a setting or of a name; null when the kind has none.
template <class Settings>
const SettingRow<Settings>* FindSettingRow(SettingId id) {
  for (const SettingRow<Settings>& row : SettingTableOf<Settings>().rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}
template <class Settings>
const SettingRow<Settings>* FindSettingRow(std::string_view name) {
  for (const SettingRow<Settings>& row : SettingTableOf<Settings>().rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace zentrel
