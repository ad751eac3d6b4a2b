/*
 * Feeds KEY=VALUE lists to BuildSettingPlan and checks what comes out: the filled fields of the
 * transmitter or receiver record, or the text of the refusal. Build is the path for lists that
 * must be accepted and ErrorOf the one for lists that must be refused; both start from a new plan,
 * so no test sees values left by another. Given then reads a field together with its read flag,
 * which keeps a key that was never typed apart from one typed as 0. SettingKeys is checked on its
 * own, since it needs no arguments to parse.
 */
#include "devices/setting_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrel {
namespace {

// A field's value, or nothing when its key was not given.
template <class T>
std::optional<T> Given(const Field<T>& field) {
  // The flag has to decide, because a plain value cannot: "sd-bitrate=0" is a legal setting, and
  // its 0 would look the same as an untouched field.
  if (!field.read) return std::nullopt;
  return field.value;
}

// Reads exactly four bytes, so the pointer must have that many behind it. Copying them into an
// Ipv4Address lets a test compare whole addresses instead of array pointers.
Ipv4Address AddressOf(const uint8_t* bytes) {
  return Ipv4Address{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The check is an EXPECT because gtest's ASSERT macros work only in functions that return void.
// After a failed build the caller therefore still runs, on whatever the plan then holds.
SettingPlan Build(DeviceKind kind, const std::vector<std::string>& args) {
  SettingPlan plan;
  std::string error;
  EXPECT_TRUE(BuildSettingPlan(kind, args, &plan, &error)) << error;
  return plan;
}

// Drops the plan and hands back only the message. If the list is accepted by mistake, the failure
// is recorded here and the caller goes on to search the text it gets.
std::string ErrorOf(DeviceKind kind, const std::vector<std::string>& args) {
  SettingPlan plan;
  std::string error;
  EXPECT_FALSE(BuildSettingPlan(kind, args, &plan, &error));
  return error;
}

TEST(SettingPlan, TransmitterKeysBecomeCommandValues) {
  const SettingPlan plan =
      Build(DeviceKind::Transmitter,
            {"name=Lobby", "dhcp=off", "ip=10.0.0.7", "netmask=255.255.0.0", "gateway=10.0.0.1",
             "group=1234", "baud=9600", "fhd-bitrate=20000", "hd-bitrate=8000", "sd-bitrate=0",
             "fhd-downscale=sd", "hd-downscale=sd", "output-path=3", "mac=00:11:22:33:44:55"});
  const TxSettings& w = plan.tx;
  // The next line reads the field as a C string, which ends at the first zero byte. That works for
  // the five bytes of "Lobby" but would run past the end of a name that fills the whole field.
  ASSERT_TRUE(w.deviceName.read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.deviceName.value.data())), "Lobby");
  // An empty optional never equals a number, so this one comparison proves both that the key was
  // taken and that its value is 0.
  EXPECT_EQ(Given(w.dhcp), 0);
  // Three keys fill the single ipSetup field, so its read flag could not tell which of them were
  // typed; ipParts keeps count of the parts.
  ASSERT_TRUE(plan.ipParts.All());
  EXPECT_EQ(AddressOf(w.ipSetup.value.address), (Ipv4Address{10, 0, 0, 7}));
  EXPECT_EQ(AddressOf(w.ipSetup.value.netmask), (Ipv4Address{255, 255, 0, 0}));
  EXPECT_EQ(AddressOf(w.ipSetup.value.gateway), (Ipv4Address{10, 0, 0, 1}));
  EXPECT_EQ(Given(w.groupId), 1234);
  EXPECT_EQ(Given(w.uartBaudrate), 9600);
  EXPECT_EQ(Given(w.fhdBitrate), 20000);
  EXPECT_EQ(Given(w.hdBitrate), 8000);
  EXPECT_EQ(Given(w.sdBitrate), 0);
  EXPECT_EQ(Given(w.fhdDownscale), 2);
  EXPECT_EQ(Given(w.hdDownscale), 2);
  EXPECT_EQ(Given(w.streamOutputPath), 3);
  EXPECT_EQ(Given(w.macAddress), (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  // The plan carries a record for each kind, and a transmitter's keys must leave the receiver's
  // untouched.
  EXPECT_FALSE(plan.rx.screenMode.read);
  EXPECT_FALSE(plan.rx.osdMode.read);
}

TEST(SettingPlan, WordsMapToTheDevicesValues) {
  struct Case {
    DeviceKind kind;
    const char* argument;
    std::optional<int> (*field)(const SettingPlan&);
    int value;
  };
  using P = const SettingPlan&;
  // The numbers follow no common pattern: "off" is 0 for dhcp and screen but 2 for osd, where 0
  // means auto. The last row also shows that words are taken in upper case.
  const Case cases[] = {
      {DeviceKind::Transmitter, "dhcp=on", [](P p) { return Given(p.tx.dhcp); }, 1},
      {DeviceKind::Receiver, "dhcp=off", [](P p) { return Given(p.rx.dhcp); }, 0},
      {DeviceKind::Transmitter, "fhd-downscale=fhd", [](P p) { return Given(p.tx.fhdDownscale); },
       0},
      {DeviceKind::Transmitter, "fhd-downscale=hd", [](P p) { return Given(p.tx.fhdDownscale); },
       1},
      {DeviceKind::Transmitter, "fhd-downscale=sd", [](P p) { return Given(p.tx.fhdDownscale); },
       2},
      // The HD source's output classes start at 1 (HD).
      {DeviceKind::Transmitter, "hd-downscale=hd", [](P p) { return Given(p.tx.hdDownscale); }, 1},
      {DeviceKind::Transmitter, "hd-downscale=sd", [](P p) { return Given(p.tx.hdDownscale); }, 2},
      {DeviceKind::Transmitter, "output-path=0", [](P p) { return Given(p.tx.streamOutputPath); },
       0},
      {DeviceKind::Receiver, "screen=on", [](P p) { return Given(p.rx.screenMode); }, 1},
      {DeviceKind::Receiver, "screen=off", [](P p) { return Given(p.rx.screenMode); }, 0},
      {DeviceKind::Receiver, "osd=auto", [](P p) { return Given(p.rx.osdMode); }, 0},
      {DeviceKind::Receiver, "osd=on", [](P p) { return Given(p.rx.osdMode); }, 1},
      {DeviceKind::Receiver, "osd=OFF", [](P p) { return Given(p.rx.osdMode); }, 2},
  };
  for (const Case& c : cases) {
    const SettingPlan plan = Build(c.kind, {c.argument});
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(c.field(plan)) << c.argument;
    EXPECT_EQ(*c.field(plan), c.value) << c.argument;
  }
}

TEST(SettingPlan, BadValuesAreNamedWithTheirKey) {
  struct Case {
    DeviceKind kind;
    const char* argument;
    const char* key;
    const char* value;
  };
  // Several rows sit one step past a limit: 65536 for a 16-bit group, 115201 for the top baud
  // rate, 33 bytes for a name of at most 32. Others are good elsewhere but not here, such as "fhd"
  // for the HD source or the bare numbers for screen and osd.
  const Case cases[] = {
      {DeviceKind::Transmitter, "baud=600", "baud", "600"},
      {DeviceKind::Receiver, "baud=115201", "baud", "115201"},
      {DeviceKind::Transmitter, "group=65536", "group", "65536"},
      {DeviceKind::Receiver, "group=-1", "group", "-1"},
      {DeviceKind::Transmitter, "fhd-bitrate=70000", "fhd-bitrate", "70000"},
      {DeviceKind::Transmitter, "sd-bitrate=", "sd-bitrate", ""},
      {DeviceKind::Transmitter, "hd-downscale=fhd", "hd-downscale", "fhd"},
      {DeviceKind::Transmitter, "output-path=4", "output-path", "4"},
      {DeviceKind::Transmitter, "dhcp=yes", "dhcp", "yes"},
      {DeviceKind::Receiver, "screen=1", "screen", "1"},
      {DeviceKind::Receiver, "osd=2", "osd", "2"},
      {DeviceKind::Receiver, "ip=10.0.0.256", "ip", "10.0.0.256"},
      {DeviceKind::Transmitter, "netmask=255.255.255", "netmask", "255.255.255"},
      // A netmask's ones come first, without a gap.
      {DeviceKind::Receiver, "netmask=255.0.255.0", "netmask", "255.0.255.0"},
      {DeviceKind::Transmitter, "netmask=0.255.255.255", "netmask", "0.255.255.255"},
      {DeviceKind::Receiver, "gateway=gw", "gateway", "gw"},
      {DeviceKind::Transmitter, "mac=00:11:22:33:44", "mac", "00:11:22:33:44"},
      {DeviceKind::Receiver, "name=123456789012345678901234567890123", "name",
       "123456789012345678901234567890123"},
  };
  for (const Case& c : cases) {
    // A good argument first: checking must go on past it.
    const std::string good = std::string(c.key) == "name" ? "group=7" : "name=ok";
    // The good argument needs a key other than the one under test, since a repeated key is refused
    // for that reason alone. Hence "group=7" for the name row and "name=ok" for the rest.
    const std::string error = ErrorOf(c.kind, {good, c.argument});
    // The quotes are part of the search, so a short key such as 'ip' cannot match inside a longer
    // word, and the empty value of "sd-bitrate=" is still looked for, as ''.
    EXPECT_NE(error.find(std::string("'") + c.key + "'"), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("'") + c.value + "'"), std::string::npos) << error;
  }
}

TEST(SettingPlan, KeysOfTheOtherKindAreUnknown) {
  // "on" is a good word for both keys on a receiver, so only the device kind can be the cause of
  // the refusal.
  for (const char* key : {"screen", "osd"}) {
    const std::string error = ErrorOf(DeviceKind::Transmitter, {std::string(key) + "=on"});
    EXPECT_NE(error.find("unknown key '" + std::string(key) + "'"), std::string::npos) << error;
  }
  for (const char* key : {"fhd-bitrate", "hd-bitrate", "sd-bitrate", "fhd-downscale",
                          "hd-downscale", "output-path"}) {
    // The value 1 does not suit all these keys, so the text must say "unknown key": a complaint
    // about the value would not pass.
    const std::string error = ErrorOf(DeviceKind::Receiver, {std::string(key) + "=1"});
    EXPECT_NE(error.find("unknown key '" + std::string(key) + "'"), std::string::npos) << error;
  }
  // Keys are matched by exact case, unlike the value words, where "osd=OFF" is accepted.
  EXPECT_NE(ErrorOf(DeviceKind::Receiver, {"Name=x"}).find("unknown key 'Name'"),
            std::string::npos);
}

TEST(SettingPlan, MalformedAndRepeatedArgumentsAreRefused) {
  EXPECT_NE(ErrorOf(DeviceKind::Transmitter, {"group"}).find("KEY=VALUE"), std::string::npos);
  // Both values are good by themselves; it is the second use of the key that is refused, rather
  // than the later value winning.
  EXPECT_NE(ErrorOf(DeviceKind::Transmitter, {"group=1", "group=2"}).find("'group'"),
            std::string::npos);
  // The value may itself hold '=': only the first one splits.
  const SettingPlan plan = Build(DeviceKind::Receiver, {"name=a=b"});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plan.rx.deviceName.value.data())), "a=b");
}

TEST(SettingPlan, EachKindListsItsOwnKeys) {
  // Vectors are compared, so the order counts too: seven shared keys, then those of the kind, then
  // mac.
  EXPECT_EQ(SettingKeys(DeviceKind::Transmitter),
            (std::vector<std::string>{"name", "dhcp", "ip", "netmask", "gateway", "group", "baud",
                                      "fhd-bitrate", "hd-bitrate", "sd-bitrate", "fhd-downscale",
                                      "hd-downscale", "output-path", "mac"}));
  EXPECT_EQ(SettingKeys(DeviceKind::Receiver),
            (std::vector<std::string>{"name", "dhcp", "ip", "netmask", "gateway", "group", "baud",
                                      "screen", "osd", "mac"}));
}

}  // namespace
}  // namespace zentrel
