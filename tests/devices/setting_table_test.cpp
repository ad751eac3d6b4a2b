// The table of settings: every row reachable from the orders that drive the
// read and Update plans, and every value `set` takes formatted back to the
// same text, so that a row added with a slip shows here first.
#include "devices/setting_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zentrel {
namespace {

template <class Settings>
class SettingTableTest : public ::testing::Test {};
using Kinds = ::testing::Types<TxSettings, RxSettings>;
TYPED_TEST_SUITE(SettingTableTest, Kinds);

TYPED_TEST(SettingTableTest, EveryWritableRowIsInTheUpdateOrderOnceAndEveryReadIsMade) {
  const SettingTable<TypeParam>& table = SettingTableOf<TypeParam>();
  std::multiset<std::string> updated(table.updateOrder.begin(), table.updateOrder.end());
  std::set<std::string> readFirst(table.readOrder.begin(), table.readOrder.end());
  std::set<std::string> names;
  for (const SettingRow<TypeParam>& row : table.rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "two rows share a name";
    EXPECT_EQ(updated.count(row.name), row.id ? 1u : 0u);
    EXPECT_EQ(row.id.has_value(), row.write != nullptr);
    EXPECT_EQ(row.id.has_value(), !row.keys.empty());
    // A row whose field no read fills would be shown as zero for ever.
    if (row.read.read != nullptr) {
      EXPECT_EQ(readFirst.count(row.name), 1u);
    }
    EXPECT_NE(row.read.operation, nullptr);
  }
  for (const char* name : table.readOrder) {
    const SettingRow<TypeParam>* row = FindSettingRow<TypeParam>(std::string_view(name));
    ASSERT_NE(row, nullptr) << name;
    EXPECT_NE(row->read.read, nullptr) << name;
  }
  for (const char* name : table.updateOrder) {
    EXPECT_NE(FindSettingRow<TypeParam>(std::string_view(name)), nullptr) << name;
  }
}

TYPED_TEST(SettingTableTest, ForgettingAReadKeepsTheValue) {
  for (const SettingRow<TypeParam>& row : SettingTableOf<TypeParam>().rows) {
    if (!row.setNumber) continue;
    TypeParam settings;
    row.setNumber(&settings, 1);
    ASSERT_TRUE(row.given(settings)) << row.name;
    row.forget(&settings);
    EXPECT_FALSE(row.given(settings)) << row.name;
    EXPECT_EQ(row.number(settings), 1) << row.name;
  }
}

TEST(SettingTable, ValuesSetTakesAreFormattedBackAsGiven) {
  const struct {
    const char* key;
    const char* text;
  } cases[] = {{"name", "Stage left"},     {"dhcp", "on"},           {"ip", "10.0.0.7"},
               {"netmask", "255.255.0.0"}, {"gateway", "10.0.0.1"},  {"group", "65535"},
               {"baud", "2400"},           {"fhd-bitrate", "18000"}, {"fhd-downscale", "sd"},
               {"hd-downscale", "sd"},     {"output-path", "3"},     {"mac", "001A2B3C4D5E"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const SettingRow<TxSettings>* found = nullptr;
    for (const SettingRow<TxSettings>& row : TxSettingTable().rows) {
      for (const KeyRule& rule : row.keys) {
        if (std::string_view(rule.key) == c.key) found = &row;
      }
    }
    ASSERT_NE(found, nullptr);
    TxSettings settings;
    IpSetupParts parts;
    ASSERT_TRUE(found->parse(c.key, c.text, &settings, &parts));
    EXPECT_TRUE(found->given(settings));
    EXPECT_EQ(found->format(c.key, settings), c.text);
    // A value that differs from an empty record is written by a plan.
    EXPECT_TRUE(found->differs(settings, TxSettings{}));
  }
}

TEST(SettingTable, ARefusedValueLeavesTheRecordAlone) {
  const SettingRow<RxSettings>* osd = FindSettingRow<RxSettings>(SettingId::OsdMode);
  ASSERT_NE(osd, nullptr);
  RxSettings settings;
  settings.osdMode.Set(2);
  IpSetupParts parts;
  EXPECT_FALSE(osd->parse("osd", "sometimes", &settings, &parts));
  EXPECT_EQ(settings.osdMode.value, 2);
  const SettingRow<RxSettings>* ip = FindSettingRow<RxSettings>(SettingId::IpSetup);
  ASSERT_NE(ip, nullptr);
  EXPECT_FALSE(ip->parse("netmask", "255.0.255.0", &settings, &parts));
  EXPECT_FALSE(settings.ipSetup.read);
  EXPECT_FALSE(parts.Any());
  // A setting of the other kind has no row.
  EXPECT_EQ(FindSettingRow<RxSettings>(SettingId::FhdBitrate), nullptr);
}

}  // namespace
}  // namespace zentrel
