#include "server/changes/setting_forms.h"

#include <algorithm>
#include <set>

#include "devices/device_json.h"
#include "devices/json_text.h"
#include "devices/setting_keys.h"
#include "devices/setting_table.h"
#include "devices/update_plan.h"
#include "devices/wire_text.h"

namespace zentrel::server {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// JSON text of values that may hold any bytes: dump() would throw on text
// that is not UTF-8.
std::string Text(const Json& json) { return JsonText(json); }

// The keys of `set` whose values are numbers; the others take words or
// text and only JSON strings.
const std::set<std::string> kNumberKeys = {"group",      "baud",       "fhd-bitrate",
                                           "hd-bitrate", "sd-bitrate", "output-path"};

// Whether a key takes the words on and off: there a JSON boolean stands
// for them, as the device JSON shows such a setting.
template <class Settings>
bool TakesOnOff(const SettingTable<Settings>& table, const std::string& key) {
  for (const SettingRow<Settings>& row : table.rows) {
    for (const KeyRule& rule : row.keys) {
      if (key != rule.key) continue;
      const auto has = [&](std::string_view word) {
        return std::find(rule.choices.begin(), rule.choices.end(), word) != rule.choices.end();
      };
      return has("on") && has("off");
    }
  }
  return false;
}

bool TakesOnOff(DeviceKind kind, const std::string& key) {
  return kind == DeviceKind::Transmitter ? TakesOnOff(TxSettingTable(), key)
                                         : TakesOnOff(RxSettingTable(), key);
}

// The body as `set` arguments ("group=12"), so that set's own checks and
// words judge the values.  A number is taken as JSON writes it: -1, 1.5 or
// 1e3 then meet set's words for the key.
bool SettingAssignmentsOf(DeviceKind kind, const Json& body, std::vector<std::string>* assignments,
                          std::string* error) {
  if (!body.is_object()) {
    *error = R"(expected a JSON object of settings, such as {"group": 12})";
    return false;
  }
  if (body.empty()) {
    *error = "no settings given";
    return false;
  }
  const std::vector<std::string> keys = SettingKeys(kind);
  for (const auto& [key, value] : body.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string joined;
      for (const std::string& known : keys) joined += (joined.empty() ? "" : ", ") + known;
      *error = "unknown key '" + EscapeControlText(key) + "' for a " + KindName(kind) +
               " (keys: " + joined + ")";
      return false;
    }
    const bool number = kNumberKeys.count(key) != 0;
    if (value.is_string()) {
      assignments->push_back(key + "=" + value.get<std::string>());
    } else if (number && value.is_number()) {
      assignments->push_back(key + "=" + Text(value));
    } else if (value.is_boolean() && TakesOnOff(kind, key)) {
      assignments->push_back(key + "=" + (value.get<bool>() ? "on" : "off"));
    } else {
      *error = "invalid value " + EscapeControlText(Text(value)) + " for '" + key +
               "': expected a JSON " +
               (number                  ? "number or string"
                : TakesOnOff(kind, key) ? "string or boolean"
                                        : "string");
      return false;
    }
  }
  return true;
}

template <class Settings>
std::vector<std::string> WouldWriteOf(Settings wanted, const Settings& last,
                                      const IpSetupParts& parts) {
  const bool partOfIp = parts.Any() && !parts.All();
  if (partOfIp && last.ipSetup.read)
    wanted.ipSetup.value = MergeIpSetup(last.ipSetup.value, wanted.ipSetup.value, parts);
  std::vector<std::string> writes;
  for (const UpdateStep& step : PlanChangedSettings(last, wanted).steps) {
    if (step.setting == SettingId::IpSetup && partOfIp && !last.ipSetup.read) {
      // The parts not given are the device's, which was never read: only
      // the given ones are known.
      const SettingRow<Settings>* row = FindSettingRow<Settings>(SettingId::IpSetup);
      std::string text;
      const std::pair<const char*, bool> given[] = {
          {"ip", parts.address}, {"netmask", parts.netmask}, {"gateway", parts.gateway}};
      for (const auto& [key, isGiven] : given) {
        if (!isGiven) continue;
        text += (text.empty() ? "" : " ") + std::string(key) + "=" + row->format(key, wanted);
      }
      writes.push_back(text);
      continue;
    }
    writes.push_back(SettingAssignment(step.setting, wanted));
  }
  return writes;
}

template <class Settings>
OrderedJson RowsJson(const SettingTable<Settings>& table) {
  OrderedJson rows = OrderedJson::array();
  for (const SettingRow<Settings>& row : table.rows) {
    if (!row.inGet) continue;
    OrderedJson keys = OrderedJson::array();
    for (const KeyRule& rule : row.keys) {
      OrderedJson key{{"key", rule.key},
                      {"words", rule.words != nullptr ? rule.words : row.words},
                      {"expected", rule.expected},
                      {"field", DeviceFieldOf(rule.key)}};
      if (!rule.choices.empty()) {
        key["choices"] = OrderedJson::array();
        for (const char* choice : rule.choices) key["choices"].push_back(choice);
      }
      // The device JSON shows these as true and false, `set` as words.
      const std::span<const char* const> flag = DeviceJsonFlagWords(rule.key);
      if (!flag.empty()) key["flag_words"] = OrderedJson::array({flag[0], flag[1]});
      keys.push_back(key);
    }
    rows.push_back(OrderedJson{{"name", row.name},
                               {"words", row.words},
                               {"field", DeviceFieldOf(row.name)},
                               {"read_only", row.keys.empty()},
                               {"keys", keys}});
  }
  return rows;
}

}  // namespace

bool PatchSettingPlan(DeviceKind kind, const nlohmann::json& body, SettingPlan* plan,
                      std::string* error) {
  std::vector<std::string> assignments;
  return SettingAssignmentsOf(kind, body, &assignments, error) &&
         BuildSettingPlan(kind, assignments, plan, error);
}

std::vector<std::string> WouldWrite(const SettingPlan& plan, const InventoryDevice& last) {
  return plan.kind == DeviceKind::Transmitter ? WouldWriteOf(plan.tx, last.tx, plan.ipParts)
                                              : WouldWriteOf(plan.rx, last.rx, plan.ipParts);
}

std::string DeviceFieldOf(const std::string& keyOrRow) {
  // The device JSON names the static address apart from the address the
  // device answers on, and each kind's own firmware version "version".
  if (keyOrRow == "ip") return "static_ip";
  if (keyOrRow == "tx-version") return "version";
  std::string field = keyOrRow;
  std::replace(field.begin(), field.end(), '-', '_');
  return field;
}

nlohmann::ordered_json SettingFormsJson() {
  return OrderedJson{{"tx", RowsJson(TxSettingTable())}, {"rx", RowsJson(RxSettingTable())}};
}

}  // namespace zentrel::server
