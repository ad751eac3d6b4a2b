// What the settings forms of the browser interface get from the server:
// the table of settings as data (each choice one the row's own parse takes,
// each field one the device JSON has), and what a PATCH would write to a
// device as last read.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "devices/device_json.h"
#include "devices/setting_table.h"
#include "server/changes/setting_forms.h"

namespace zentrel::server {
namespace {

template <class Settings>
void ExpectEveryChoiceParses(const SettingTable<Settings>& table, std::set<std::string>* keys) {
  for (const SettingRow<Settings>& row : table.rows) {
    for (const KeyRule& rule : row.keys) {
      if (rule.choices.empty()) continue;
      keys->insert(rule.key);
      for (const char* choice : rule.choices) {
        Settings wanted;
        IpSetupParts parts;
        EXPECT_TRUE(row.parse(rule.key, choice, &wanted, &parts)) << rule.key << "=" << choice;
        // And it is what `set` writes back for it.
        EXPECT_EQ(row.format(rule.key, wanted), choice) << rule.key;
      }
    }
  }
}

TEST(SettingForms, EveryChoiceIsOneTheRowsOwnParseTakes) {
  std::set<std::string> tx;
  std::set<std::string> rx;
  ExpectEveryChoiceParses(TxSettingTable(), &tx);
  ExpectEveryChoiceParses(RxSettingTable(), &rx);
  EXPECT_EQ(
      tx, (std::set<std::string>{"dhcp", "baud", "fhd-downscale", "hd-downscale", "output-path"}));
  EXPECT_EQ(rx, (std::set<std::string>{"dhcp", "baud", "screen", "osd"}));
}

template <class Settings>
void ExpectRowsOfTable(const nlohmann::ordered_json& rows, const SettingTable<Settings>& table,
                       DeviceKind kind) {
  InventoryDevice blank;
  blank.kind = kind;
  const DeviceJsonObject device = DeviceJson(blank, {});
  size_t at = 0;
  for (const SettingRow<Settings>& row : table.rows) {
    if (!row.inGet) continue;
    SCOPED_TRACE(row.name);
    ASSERT_LT(at, rows.size());
    const auto& json = rows[at++];
    EXPECT_EQ(json["name"], row.name);
    EXPECT_EQ(json["words"], row.words);
    EXPECT_EQ(json["read_only"], row.keys.empty());
    EXPECT_TRUE(device.contains(json["field"].get<std::string>())) << json["field"];
    ASSERT_EQ(json["keys"].size(), row.keys.size());
    for (size_t k = 0; k < row.keys.size(); ++k) {
      const auto& key = json["keys"][k];
      EXPECT_EQ(key["key"], row.keys[k].key);
      EXPECT_EQ(key["expected"], row.keys[k].expected);
      EXPECT_TRUE(device.contains(key["field"].get<std::string>())) << key["field"];
      EXPECT_EQ(key.contains("choices"), !row.keys[k].choices.empty());
    }
  }
  EXPECT_EQ(at, rows.size());
}

TEST(SettingForms, TheRowsAreGetsInItsOrderWithTheDeviceJsonsFields) {
  const nlohmann::ordered_json forms = SettingFormsJson();
  ExpectRowsOfTable(forms["tx"], TxSettingTable(), DeviceKind::Transmitter);
  ExpectRowsOfTable(forms["rx"], RxSettingTable(), DeviceKind::Receiver);
  EXPECT_EQ(forms["rx"][2]["field"], "static_ip");
  EXPECT_EQ(forms["rx"][5]["keys"][0]["key"], "screen");
  EXPECT_EQ(forms["rx"][5]["keys"][0]["choices"], nlohmann::ordered_json::array({"off", "on"}));
  // The receiver's transmitter is shown by the status, not by `get`.
  for (const auto& row : forms["rx"]) EXPECT_NE(row["name"], "tx-ip");
}

// A form shows a value of the device JSON as one of its key's choices: for
// every choice of every key, the JSON field that shows it after the choice
// was set is either that word itself, or a flag whose served words name the
// choice.  A flag with no words served would leave a form no choice that
// matches the device.
template <class Settings>
void ExpectEveryChoiceShownAsTheFormShowsIt(const nlohmann::ordered_json& rows, DeviceKind kind,
                                            std::set<std::string>* flags) {
  for (const auto& row : rows) {
    for (const auto& key : row["keys"]) {
      const std::string name = key["key"].get<std::string>();
      SCOPED_TRACE(name);
      if (!key.contains("choices")) {
        EXPECT_FALSE(key.contains("flag_words"));
        continue;
      }
      const SettingRow<Settings>* setting =
          FindSettingRow<Settings>(row["name"].get<std::string>());
      ASSERT_NE(setting, nullptr);
      for (const auto& choice : key["choices"]) {
        InventoryDevice device;
        device.kind = kind;
        IpSetupParts parts;
        Settings* record = nullptr;
        if constexpr (std::is_same_v<Settings, TxSettings>) {
          record = &device.tx;
        } else {
          record = &device.rx;
        }
        ASSERT_TRUE(setting->parse(name, choice.get<std::string>(), record, &parts));
        const DeviceJsonObject json = DeviceJson(device, {});
        const auto& shown = json[key["field"].get<std::string>()];
        if (shown.is_boolean()) {
          flags->insert(name);
          ASSERT_TRUE(key.contains("flag_words"));
          EXPECT_EQ(key["flag_words"][shown.get<bool>() ? 1 : 0], choice);
        } else {
          EXPECT_FALSE(key.contains("flag_words"));
          EXPECT_EQ(shown.is_string() ? shown.get<std::string>() : shown.dump(), choice);
        }
      }
    }
  }
}

TEST(SettingForms, EveryChoiceIsOneAFormCanShowTheDevicesValueAs) {
  const nlohmann::ordered_json forms = SettingFormsJson();
  std::set<std::string> flags;
  ExpectEveryChoiceShownAsTheFormShowsIt<TxSettings>(forms["tx"], DeviceKind::Transmitter, &flags);
  ExpectEveryChoiceShownAsTheFormShowsIt<RxSettings>(forms["rx"], DeviceKind::Receiver, &flags);
  EXPECT_EQ(flags, (std::set<std::string>{"dhcp", "screen"}));
}

// Each field of a form has a label of the device layer's: a key of a row of
// several keys its own words, the others their row's.
TEST(SettingForms, EveryKeyHasWordsOfItsOwnWithinItsRow) {
  const nlohmann::ordered_json forms = SettingFormsJson();
  for (const char* kind : {"tx", "rx"}) {
    for (const auto& row : forms[kind]) {
      std::set<std::string> words;
      for (const auto& key : row["keys"]) {
        ASSERT_TRUE(key.contains("words")) << key["key"];
        EXPECT_FALSE(key["words"].get<std::string>().empty()) << key["key"];
        words.insert(key["words"].get<std::string>());
        if (row["keys"].size() == 1) {
          EXPECT_EQ(key["words"], row["words"]);
        }
      }
      EXPECT_EQ(words.size(), row["keys"].size()) << row["name"];
    }
  }
  EXPECT_EQ(forms["rx"][2]["keys"][0]["words"], "IP");
}

struct WouldCase {
  const char* name;
  DeviceKind kind;
  bool lastRead;  // the device's last reading holds the values below
  const char* body;
  std::vector<std::string> writes;
};

TEST(SettingForms, WouldWriteTheUpdatePlansStepsThatDifferFromTheLastReading) {
  const char* reading =
      R"({"group": 5, "osd": "auto", "name": "Lobby", "ip": "10.0.0.2", "netmask": "255.255.255.0",
          "gateway": "10.0.0.1", "fhd-bitrate": 9000, "hd-downscale": "hd"})";
  const WouldCase cases[] = {
      {"changed ones in Update order",
       DeviceKind::Receiver,
       true,
       R"({"osd": "on", "group": 5, "name": "Hall"})",
       {"name=Hall", "osd=on"}},
      {"nothing differs", DeviceKind::Receiver, true, R"({"osd": "auto", "group": "5"})", {}},
      {"a part of the IP setup",
       DeviceKind::Receiver,
       true,
       R"({"gateway": "10.0.0.254"})",
       {"ip=10.0.0.2 netmask=255.255.255.0 gateway=10.0.0.254"}},
      {"the same part of the IP setup",
       DeviceKind::Receiver,
       true,
       R"({"gateway": "10.0.0.1"})",
       {}},
      {"never read: every key given",
       DeviceKind::Receiver,
       false,
       R"({"osd": "auto", "group": 5})",
       {"group=5", "osd=auto"}},
      {"never read: the IP parts given",
       DeviceKind::Receiver,
       false,
       R"({"gateway": "10.0.0.254", "ip": "10.0.0.9"})",
       {"ip=10.0.0.9 gateway=10.0.0.254"}},
      {"a transmitter",
       DeviceKind::Transmitter,
       true,
       R"({"fhd-bitrate": 9000, "hd-downscale": "sd", "group": 7})",
       {"group=7", "hd-downscale=sd"}},
  };
  for (const WouldCase& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryDevice last;
    last.kind = c.kind;
    if (c.lastRead) {
      nlohmann::json values = nlohmann::json::parse(reading);
      if (c.kind == DeviceKind::Transmitter) {
        values.erase("osd");
      } else {
        values.erase("fhd-bitrate");
        values.erase("hd-downscale");
      }
      SettingPlan read;
      std::string error;
      ASSERT_TRUE(PatchSettingPlan(c.kind, values, &read, &error)) << error;
      last.tx = read.tx;
      last.rx = read.rx;
    }
    SettingPlan plan;
    std::string error;
    ASSERT_TRUE(PatchSettingPlan(c.kind, nlohmann::json::parse(c.body), &plan, &error)) << error;
    EXPECT_EQ(WouldWrite(plan, last), c.writes);
  }
}

// The words of set, as the real PATCH answers them.
TEST(SettingForms, APatchBodyIsCheckedWithSetsWords) {
  SettingPlan plan;
  std::string error;
  EXPECT_FALSE(PatchSettingPlan(DeviceKind::Receiver,
                                nlohmann::json::parse(R"({"osd": "sometimes"})"), &plan, &error));
  EXPECT_EQ(error, "invalid value 'sometimes' for 'osd': expected auto, on or off");
  EXPECT_FALSE(PatchSettingPlan(DeviceKind::Transmitter, nlohmann::json::parse(R"({"osd": "on"})"),
                                &plan, &error));
  EXPECT_NE(error.find("unknown key 'osd' for a transmitter"), std::string::npos) << error;
}

}  // namespace
}  // namespace zentrel::server
