/*
 * Fixes the exact text and JSON that settings, status and scan results are turned into. The
 * helpers build device records in memory, so no link or simulator is involved, and the tests
 * compare the output with literal strings. Fields left unset stand for reads that failed, and the
 * output must keep them distinct from a real zero. Names are treated as raw bytes that may fill
 * their field, be invalid UTF-8 or hold control characters.
 */
#include "cli/readout_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zentrel::cli {
namespace {

// The field starts zeroed, so shorter text ends up zero-padded. The copy is not bounded, so text
// has to fit the field.
TextField Text32(const std::string& text) {
  TextField field{};
  std::memcpy(field.data(), text.data(), text.size());
  return field;
}

// A transmitter with its settings and versions all read. The JSON and text tests spell out these
// values, so a change here has to be carried into both.
TxSettings FullTransmitter() {
  TxSettings s;
  s.deviceName.Set(Text32("Lobby"));
  s.dhcp.Set(0);
  s.ipSetup.Set(IpSetup{{10, 0, 0, 7}, {255, 255, 255, 0}, {10, 0, 0, 1}});
  s.groupId.Set(12);
  s.uartBaudrate.Set(600);  // outside the list: shown as it is
  s.fhdBitrate.Set(20000);
  s.hdBitrate.Set(8000);
  s.sdBitrate.Set(0);
  s.streamOutputPath.Set(2);
  s.fhdDownscale.Set(1);
  s.hdDownscale.Set(2);
  s.macAddress.Set(MacAddress{0, 0x11, 0x22, 0x33, 0x44, 0xAB});
  s.txFirmwareVersion.Set(Text32("TX 1.2"));
  s.encoderFirmwareVersion.Set(Text32("ENC 3.4"));
  return s;
}

// A value left out was not read.
DeviceStatus Status(DeviceKind kind, std::optional<int> lan, std::optional<int> lock,
                    std::optional<int> hdcp) {
  DeviceStatus status;
  status.kind = kind;
  // The condition is on presence, not on the value: a 0 is stored as a successful read, and only
  // an absent value leaves the field unset.
  if (lan) status.lanStatus.Set(*lan);
  if (lock) status.videoLockMode.Set(*lock);
  if (hdcp) status.videoHdcpMode.Set(*hdcp);
  return status;
}

constexpr uint8_t kAddress[4] = {10, 0, 0, 8};

// The device layer's one JSON shape: snake_case, flags as booleans.
TEST(CliReadoutJson, TransmitterHasEverySetKeyVersionsAndStatus) {
  const Json json =
      SettingsJson(kAddress, FullTransmitter(), Status(DeviceKind::Transmitter, 1, 0, 2), {});
  EXPECT_EQ(json["kind"], "tx");
  EXPECT_EQ(json["name"], "Lobby");
  EXPECT_EQ(json["dhcp"], false);
  EXPECT_EQ(json["ip"], "10.0.0.8");  // where it was reached
  EXPECT_EQ(json["static_ip"], "10.0.0.7");
  EXPECT_EQ(json["netmask"], "255.255.255.0");
  EXPECT_EQ(json["gateway"], "10.0.0.1");
  EXPECT_EQ(json["group"], 12);
  EXPECT_EQ(json["baud"], 600);
  EXPECT_EQ(json["fhd_bitrate"], 20000);
  EXPECT_EQ(json["hd_bitrate"], 8000);
  EXPECT_EQ(json["sd_bitrate"], 0);
  // The same target has different raw numbers: 1 means "hd" for the full HD stream, while 2 means
  // "sd" for the HD stream.
  EXPECT_EQ(json["fhd_downscale"], "hd");
  EXPECT_EQ(json["hd_downscale"], "sd");
  EXPECT_EQ(json["output_path"], 2);
  EXPECT_EQ(json["mac"], "0011223344AB");
  EXPECT_EQ(json["version"], "TX 1.2");
  EXPECT_EQ(json["encoder_version"], "ENC 3.4");
  // The raw status values 1, 0 and 2 become true, false and true, so HDCP does not need to be
  // exactly 1 to count as on.
  EXPECT_EQ(json["lan"], true);
  EXPECT_EQ(json["video_lock"], false);
  EXPECT_EQ(json["hdcp"], true);
  EXPECT_EQ(json["status"], "ok");
  EXPECT_FALSE(json.contains("tx_ip"));
  EXPECT_FALSE(json.contains("screen"));
  // The keys checked for a value above number 22, so an added key fails here even if no other line
  // mentions it.
  EXPECT_EQ(json.size(), 22u);
}

TEST(CliReadoutJson, FailedReadsAreNullNeverZero) {
  RxSettings s;
  s.dhcp.Set(1);
  // A genuine 0 that was read: it must come out as false, in contrast to the null of the unread
  // fields.
  s.screenMode.Set(0);
  s.osdMode.Set(2);
  // Name, IP setup, group, baud, MAC and version failed.
  const Json json =
      SettingsJson(kAddress, s, Status(DeviceKind::Receiver, 1, std::nullopt, std::nullopt), {});
  for (const char* key : {"name", "static_ip", "netmask", "gateway", "group", "baud", "mac",
                          "version", "video_lock", "hdcp", "tx_ip", "tx_name"}) {
    // Asserting presence first keeps the next line from indexing a const object with a missing
    // key, which the JSON library does not define.
    ASSERT_TRUE(json.contains(key)) << key;
    EXPECT_TRUE(json[key].is_null()) << key;
  }
  EXPECT_EQ(json["dhcp"], true);
  EXPECT_EQ(json["screen"], false);
  EXPECT_EQ(json["osd"], "off");
  EXPECT_EQ(json["lan"], true);

  const std::string text =
      SettingsText(s, Status(DeviceKind::Receiver, 1, std::nullopt, std::nullopt));
  EXPECT_NE(text.find("group: failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("video-lock: failed\n"), std::string::npos) << text;
  // The reads after the failing one in a status cycle were never made.
  EXPECT_NE(text.find("hdcp: not read\n"), std::string::npos) << text;
  // Screen mode is 0 here but is shown as a word, so a line ending in ": 0" would mean that an
  // unread number was printed as zero.
  EXPECT_EQ(text.find(": 0\n"), std::string::npos) << text;
}

// The fallback for an unlisted value differs by function: DHCP 2 counts as off and full HD
// downscale 7 as "fhd", but screen 5 counts as on.
TEST(CliReadoutWords, ValuesOutsideTheListsShowAsThePagesShowThem) {
  EXPECT_STREQ(DhcpWord(1), "on");
  EXPECT_STREQ(DhcpWord(0), "off");
  EXPECT_STREQ(DhcpWord(2), "off");
  EXPECT_STREQ(FullHdDownscaleWord(0), "fhd");
  EXPECT_STREQ(FullHdDownscaleWord(7), "fhd");
  EXPECT_STREQ(HdDownscaleWord(0), "hd");
  EXPECT_STREQ(HdDownscaleWord(1), "hd");
  EXPECT_STREQ(HdDownscaleWord(2), "sd");
  EXPECT_STREQ(ScreenWord(0), "off");
  EXPECT_STREQ(ScreenWord(5), "on");
  EXPECT_STREQ(OsdWord(1), "on");
  EXPECT_STREQ(OsdWord(2), "off");
  EXPECT_STREQ(OsdWord(3), "auto");
}

TEST(CliReadoutText, OneKeyValueLinePerSettingInSetKeyOrder) {
  const std::string text =
      SettingsText(FullTransmitter(), Status(DeviceKind::Transmitter, 0, 1, 0));
  // Comparing the whole string fixes the order and rules out extra lines. SettingsText gets no
  // contact address, so "ip" here is the static address, which JSON calls "static_ip".
  EXPECT_EQ(text,
            "name: Lobby\n"
            "dhcp: off\n"
            "ip: 10.0.0.7\n"
            "netmask: 255.255.255.0\n"
            "gateway: 10.0.0.1\n"
            "group: 12\n"
            "baud: 600\n"
            "fhd-bitrate: 20000\n"
            "hd-bitrate: 8000\n"
            "sd-bitrate: 0\n"
            "fhd-downscale: hd\n"
            "hd-downscale: sd\n"
            "output-path: 2\n"
            "mac: 0011223344AB\n"
            "tx-version: TX 1.2\n"
            "encoder-version: ENC 3.4\n"
            "lan: Link Down\n"
            "video-lock: Lock\n"
            "hdcp: Off\n");
}

TEST(CliStatusOutput, ReceiverLineAndJsonCarryTheFeedingTransmitter) {
  DeviceStatus status = Status(DeviceKind::Receiver, 2, 1, 0);
  status.txIp.Set(Ipv4Address{192, 168, 1, 10});
  EXPECT_EQ(StatusLine(status), "lan: Link Up, video-lock: Lock, hdcp: Off, tx-ip: 192.168.1.10");
  // The serialized text is compared, so the key order is fixed too. LAN value 2 counts as up, as 1
  // does.
  EXPECT_EQ(JsonText(StatusJson(status), false),
            R"({"lan":true,"video_lock":true,"hdcp":false,"tx_ip":"192.168.1.10"})");
  const DeviceStatus failed =
      Status(DeviceKind::Transmitter, std::nullopt, std::nullopt, std::nullopt);
  // The first missing status is the one that failed and those after it were not attempted; JSON
  // gives null for both.
  EXPECT_EQ(StatusLine(failed), "lan: failed, video-lock: not read, hdcp: not read");
  EXPECT_EQ(JsonText(StatusJson(failed), false), R"({"lan":null,"video_lock":null,"hdcp":null})");
}

DeviceInfo Device(const std::string& name, Ipv4Address ip, uint16_t wordA, uint16_t wordB,
                  uint8_t kind, std::array<uint8_t, 3> tail) {
  DeviceInfo device{};
  // A name of 32 or more characters is cut to 32 and leaves no terminating zero; a shorter one
  // keeps the zero padding.
  std::memcpy(device.deviceName, name.data(), std::min<size_t>(name.size(), 32));
  std::memcpy(device.deviceIp, ip.data(), 4);
  device.wordA = wordA;
  device.wordB = wordB;
  device.deviceKind = kind;
  std::memcpy(device.tail, tail.data(), 3);
  return device;
}

TEST(CliScanOutput, BothListsWithEveryField) {
  // 65535 is the largest 16-bit value and would show as -1 if taken as signed. The second name
  // fills all 32 bytes, so its end has to come from the field size and not from a zero.
  DeviceInfo tx[2] = {Device("Alpha", {127, 0, 1, 2}, 1, 65535, 1, {0x01, 0xAB, 0x00}),
                      Device(std::string(32, 'Z'), {127, 0, 1, 3}, 0, 2, 1, {0, 0, 0})};
  DeviceInfo rx[1] = {Device("Wall", {127, 0, 1, 9}, 7, 8, 0, {0xFF, 0xFE, 0xFD})};
  const DeviceArray transmitters{tx, 2};
  const DeviceArray receivers{rx, 1};
  const Json json = ScanJson(transmitters, receivers);
  ASSERT_EQ(json["tx"].size(), 2u);
  ASSERT_EQ(json["rx"].size(), 1u);
  EXPECT_EQ(json["tx"][0],
            Json::parse(
                R"({"name":"Alpha","ip":"127.0.1.2","word_a":1,"word_b":65535,"tail":"01AB00"})"));
  EXPECT_EQ(json["tx"][1]["name"], std::string(32, 'Z'));
  EXPECT_EQ(json["rx"][0]["tail"], "FFFEFD");
  EXPECT_EQ(json["rx"][0]["word_a"], 7);

  const DeviceArray none{nullptr, 0};
  // Empty lists keep their keys, so a consumer can index "tx" and "rx" without checking for them.
  EXPECT_EQ(JsonText(ScanJson(none, none), false), R"({"tx":[],"rx":[]})");
  const std::string text = ScanText(transmitters, receivers);
  EXPECT_EQ(text.rfind("Tx devices: 2\n", 0), 0u) << text;
  EXPECT_NE(text.find("Alpha\t127.0.1.2\twordA 1\twordB 65535\ttail 01AB00\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Rx devices: 1\n"), std::string::npos) << text;
}

TEST(CliScanOutput, NamesThatAreNotUtf8StillMakeValidJson) {
  // 0xE9 opens a multi-byte UTF-8 sequence that never follows. The JSON library's default dump
  // throws on such a byte, so JsonText has to handle it.
  DeviceInfo rx[1] = {Device("Caf\xE9", {127, 0, 1, 4}, 0, 0, 0, {0, 0, 0})};
  const DeviceArray none{nullptr, 0};
  const std::string text = JsonText(ScanJson(none, DeviceArray{rx, 1}), false);
  const Json parsed = Json::parse(text);  // throws on invalid UTF-8
  // The first three characters are compared and no more, which leaves open what stands in for the
  // bad byte.
  EXPECT_EQ(parsed["rx"][0]["name"].get<std::string>().substr(0, 3), "Caf");
}

// A name or version cannot clear the screen or forge a line of the text
// output; JSON carries the bytes, escaped by JSON itself.
TEST(CliReadoutText, ControlCharactersInNamesAndVersionsAreEscaped) {
  TxSettings s = FullTransmitter();
  s.deviceName.Set(Text32("X\x1B[2J\nlan: Link Up"));
  s.txFirmwareVersion.Set(Text32("1.0\r\x07"));
  const std::string text = SettingsText(s, Status(DeviceKind::Transmitter, 0, 0, 0));
  // The doubled backslashes stand for visible text: byte 0x1B must appear as the four characters
  // \x1B, and the newline as \x0A.
  EXPECT_NE(text.find("name: X\\x1B[2J\\x0Alan: Link Up\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tx-version: 1.0\\x0D\\x07\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1B'), std::string::npos);
  // The real LAN status is 0, shown as "Link Down", so a line starting with "lan: Link Up" could
  // come only from the name.
  EXPECT_EQ(text.find("\nlan: Link Up"), std::string::npos) << text;
  // This reads the value held in the JSON object, before serialization, so the raw bytes are
  // expected here.
  EXPECT_EQ(SettingsJson(kAddress, s, Status(DeviceKind::Transmitter, 0, 0, 0), {})["name"],
            "X\x1B[2J\nlan: Link Up");

  DeviceInfo rx[1] = {
      Device("Evil\x1B]0;t\x07\nRx devices: 9", {127, 0, 1, 4}, 0, 0, 0, {0, 0, 0})};
  const DeviceArray none{nullptr, 0};
  const std::string scan = ScanText(none, DeviceArray{rx, 1});
  EXPECT_EQ(scan.find('\x1B'), std::string::npos) << scan;
  // The true count is 1, so this line could appear only if the newline inside the name got
  // through.
  EXPECT_EQ(scan.find("\nRx devices: 9"), std::string::npos) << scan;
}

}  // namespace
}  // namespace zentrel::cli
