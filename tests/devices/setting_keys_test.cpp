// Settings by name: `set` arguments into wanted records, and records into
// the values `get` and `status` show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/setting_keys.h"
#include "devices/wire_text.h"

namespace zentrel {
namespace {

// Turns KEY=VALUE arguments into settings records and records back into text, with no device
// involved. ParseSettingAssignments fills a wanted record in which the read mark means that the
// key was given, and IpSetupParts notes which parts of the address setup were named. MergeIpSetup
// and PlanGivenSettings then work from those marks, and SettingAssignment words each planned step.
// SettingValues and StatusValues go the other way, from a record to an ordered list. Keys reduces
// such a list to its key names so that its order can be compared at once.
std::vector<std::string> Keys(const std::vector<SettingValue>& values) {
  std::vector<std::string> keys;
  for (const SettingValue& value : values) keys.push_back(value.key);
  return keys;
}

TEST(SettingKeys, TransmitterArgumentsFillAWantedRecordAndAGivenPlan) {
  TxSettings wanted;
  IpSetupParts parts;
  std::string error;
  ASSERT_TRUE(ParseSettingAssignments(
      {"name=Lobby", "dhcp=off", "ip=10.0.0.7", "gateway=10.0.0.1", "group=1234", "baud=9600",
       "fhd-bitrate=20000", "sd-bitrate=0", "fhd-downscale=sd", "hd-downscale=hd", "output-path=3",
       "mac=00:11:22:33:44:55"},
      &wanted, &parts, &error))
      << error;
  EXPECT_EQ(TextFieldBytes(wanted.deviceName.value), "Lobby");
  EXPECT_TRUE(wanted.dhcp.read);
  // Off is stored as 0, so the mark, not the value, tells a given dhcp=off from a key that was
  // left out.
  EXPECT_EQ(wanted.dhcp.value, 0);
  EXPECT_TRUE(parts.address && parts.gateway && !parts.netmask);
  EXPECT_EQ(wanted.groupId.value, 1234);
  EXPECT_EQ(wanted.uartBaudrate.value, 9600);
  EXPECT_EQ(wanted.fhdBitrate.value, 20000);
  EXPECT_FALSE(wanted.hdBitrate.read);
  // A given zero counts as given: sd-bitrate=0 gets its own step in the plan below, while
  // hd-bitrate, which was not named, gets none.
  EXPECT_TRUE(wanted.sdBitrate.read);
  EXPECT_EQ(wanted.fhdDownscale.value, 2);
  EXPECT_EQ(wanted.hdDownscale.value, 1);
  EXPECT_EQ(wanted.streamOutputPath.value, 3);
  EXPECT_EQ(wanted.macAddress.value, (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));

  const IpSetup device{{192, 168, 1, 5}, {255, 255, 255, 0}, {192, 168, 1, 1}};
  const IpSetup merged = MergeIpSetup(device, wanted.ipSetup.value, parts);
  EXPECT_EQ(FormatDottedQuad(merged.address), "10.0.0.7");
  EXPECT_EQ(FormatDottedQuad(merged.netmask), "255.255.255.0");
  EXPECT_EQ(FormatDottedQuad(merged.gateway), "10.0.0.1");

  // Planned from the wanted record, not the merged one, so the netmask that was not given is
  // worded as 0.0.0.0. The steps follow the plan's order, not that of the arguments: name was
  // given first and comes last.
  const UpdatePlan plan = PlanGivenSettings(wanted);
  std::vector<std::string> said;
  for (const UpdateStep& step : plan.steps) said.push_back(SettingAssignment(step.setting, wanted));
  EXPECT_EQ(said,
            (std::vector<std::string>{
                "dhcp=off", "output-path=3", "baud=9600", "group=1234", "fhd-downscale=sd",
                "hd-downscale=hd", "fhd-bitrate=20000", "sd-bitrate=0",
                "ip=10.0.0.7 netmask=0.0.0.0 gateway=10.0.0.1", "mac=001122334455", "name=Lobby"}));
}

TEST(SettingKeys, ReceiverWordsAndKeysOfTheOtherKind) {
  RxSettings wanted;
  IpSetupParts parts;
  std::string error;
  ASSERT_TRUE(ParseSettingAssignments({"screen=OFF", "osd=on"}, &wanted, &parts, &error)) << error;
  EXPECT_EQ(wanted.screenMode.value, 0);
  EXPECT_EQ(wanted.osdMode.value, 1);
  EXPECT_FALSE(parts.Any());

  // The type of the record decides which keys are known, so a transmitter key is refused here and
  // a receiver key is refused for tx below.
  EXPECT_FALSE(ParseSettingAssignments({"fhd-bitrate=1"}, &wanted, &parts, &error));
  EXPECT_NE(error.find("unknown key 'fhd-bitrate' for a receiver"), std::string::npos) << error;
  TxSettings tx;
  EXPECT_FALSE(ParseSettingAssignments({"osd=on"}, &tx, &parts, &error));
  // These are the keys that can be set; the version that SettingValues lists for a receiver is not
  // among them.
  EXPECT_EQ(SettingKeys(DeviceKind::Receiver),
            (std::vector<std::string>{"name", "dhcp", "ip", "netmask", "gateway", "group", "baud",
                                      "screen", "osd", "mac"}));
}

TEST(SettingKeys, BadArgumentsAreNamedAndNothingIsKept) {
  // Each message is searched for as a part of the error, so more text may follow it. 65536 is one
  // past the largest 16-bit value, and the control byte in the name must come back escaped.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"group=65536"}, "invalid value '65536' for 'group': expected a number from 0 to 65535"},
      {{"group=1", "group=2"}, "key 'group' given more than once"},
      {{"group"}, "expected KEY=VALUE, got 'group'"},
      {{"baud=600"}, "invalid value '600' for 'baud'"},
      {{"name=a\x1B[2Jb"}, "invalid value 'a\\x1B[2Jb' for 'name'"},
      {{"ip=10.0.0"}, "invalid value '10.0.0' for 'ip'"},
  };
  for (const auto& c : cases) {
    TxSettings wanted;
    // A value to recognise afterwards. In the case with group=1 and group=2 the first argument is
    // valid by itself, yet 99 must survive, so nothing may be stored until all arguments have
    // passed.
    wanted.groupId.Set(99);
    IpSetupParts parts;
    std::string error;
    EXPECT_FALSE(ParseSettingAssignments(c.arguments, &wanted, &parts, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(wanted.groupId.value, 99);
  }
}

TEST(SettingValues, EverySettingInGetOrderWithItsWords) {
  TxSettings s;
  s.deviceName.Set(TextField{'T', '\n', 'x'});
  s.dhcp.Set(1);
  // Refused as an argument in the test above, but a record that holds 600 is still shown as it is.
  s.uartBaudrate.Set(600);
  // A stored 0 is shown as hd, although the argument hd is stored as 1.
  s.hdDownscale.Set(0);
  const std::vector<SettingValue> values = SettingValues(s);
  EXPECT_EQ(Keys(values),
            (std::vector<std::string>{"name", "dhcp", "ip", "netmask", "gateway", "group", "baud",
                                      "fhd-bitrate", "hd-bitrate", "sd-bitrate", "fhd-downscale",
                                      "hd-downscale", "output-path", "mac", "tx-version",
                                      "encoder-version"}));
  EXPECT_EQ(values[0].text, "T\\x0Ax");
  // The raw form keeps the newline that the text form escapes as \x0A.
  EXPECT_EQ(values[0].raw, "T\nx");
  EXPECT_EQ(values[1].text, "on");
  EXPECT_EQ(values[6].form, ValueForm::Number);
  EXPECT_EQ(values[6].number, 600);
  EXPECT_EQ(values[11].text, "hd");
  // The group was never set, yet it keeps its place in the list, so positions do not depend on
  // what was read.
  EXPECT_FALSE(values[5].read);
  EXPECT_EQ(Keys(SettingValues(RxSettings{})).back(), "version");
}

TEST(SettingValues, StatusSaysWhichReadFailedAndWhichWereNotMade) {
  DeviceStatus status;
  status.kind = DeviceKind::Receiver;
  status.lanStatus.Set(2);
  // Names the read at which the status stopped. In list order, lan before it was read, video-lock
  // was attempted without success, and hdcp and tx-ip after it were not attempted.
  status.failure = CommandFailure{"RxGetVideoLockMode", -1};
  const std::vector<SettingValue> values = StatusValues(status);
  ASSERT_EQ(Keys(values), (std::vector<std::string>{"lan", "video-lock", "hdcp", "tx-ip"}));
  EXPECT_TRUE(values[0].read);
  EXPECT_TRUE(values[0].flag);
  EXPECT_EQ(values[0].text, "Link Up");
  EXPECT_FALSE(values[1].read);
  EXPECT_TRUE(values[1].attempted);
  EXPECT_FALSE(values[2].attempted);
  EXPECT_FALSE(values[3].attempted);
}

}  // namespace
}  // namespace zentrel
