#include "cli/readout_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zentrel::cli {
namespace {

std::array<uint8_t, 32> Field(const std::string& text) {
  std::array<uint8_t, 32> field{};
  std::memcpy(field.data(), text.data(), text.size());
  return field;
}

SettingsReadout FullTransmitter() {
  SettingsReadout s;
  s.kind = DeviceKind::Transmitter;
  s.name = Field("Lobby");
  s.dhcp = 0;
  s.ipSetup = IpSetup{{10, 0, 0, 7}, {255, 255, 255, 0}, {10, 0, 0, 1}};
  s.group = 12;
  s.baud = 600;  // outside the list: shown as it is
  s.bitrate[0] = 20000;
  s.bitrate[1] = 8000;
  s.bitrate[2] = 0;
  s.outputPath = 2;
  s.fhdDownscale = 1;
  s.hdDownscale = 2;
  s.mac = std::array<uint8_t, 6>{0, 0x11, 0x22, 0x33, 0x44, 0xAB};
  s.txVersion = Field("TX 1.2");
  s.encoderVersion = Field("ENC 3.4");
  return s;
}

StatusReadout Status(DeviceKind kind, std::optional<int> lan, std::optional<int> lock,
                     std::optional<int> hdcp) {
  StatusReadout status;
  status.kind = kind;
  status.lan = lan;
  status.videoLock = lock;
  status.hdcp = hdcp;
  return status;
}

TEST(CliReadoutJson, TransmitterHasEverySetKeyVersionsAndStatus) {
  const Json json = SettingsJson(FullTransmitter(), Status(DeviceKind::Transmitter, 1, 0, 2));
  EXPECT_EQ(json["name"], "Lobby");
  EXPECT_EQ(json["dhcp"], "off");
  EXPECT_EQ(json["ip"], "10.0.0.7");
  EXPECT_EQ(json["netmask"], "255.255.255.0");
  EXPECT_EQ(json["gateway"], "10.0.0.1");
  EXPECT_EQ(json["group"], 12);
  EXPECT_EQ(json["baud"], 600);
  EXPECT_EQ(json["fhd-bitrate"], 20000);
  EXPECT_EQ(json["hd-bitrate"], 8000);
  EXPECT_EQ(json["sd-bitrate"], 0);
  EXPECT_EQ(json["fhd-downscale"], "hd");
  EXPECT_EQ(json["hd-downscale"], "sd");
  EXPECT_EQ(json["output-path"], 2);
  EXPECT_EQ(json["mac"], "0011223344AB");
  EXPECT_EQ(json["txVersion"], "TX 1.2");
  EXPECT_EQ(json["encoderVersion"], "ENC 3.4");
  EXPECT_EQ(json["lan"], true);
  EXPECT_EQ(json["videoLock"], false);
  EXPECT_EQ(json["hdcp"], true);
  EXPECT_FALSE(json.contains("txIp"));
  EXPECT_FALSE(json.contains("screen"));
  EXPECT_EQ(json.size(), 19u);
}

TEST(CliReadoutJson, FailedReadsAreNullNeverZero) {
  SettingsReadout s;
  s.kind = DeviceKind::Receiver;
  s.dhcp = 1;
  s.screen = 0;
  s.osd = 2;
  // Name, IP setup, group, baud, MAC and version failed.
  const Json json = SettingsJson(s, Status(DeviceKind::Receiver, 1, std::nullopt, std::nullopt));
  for (const char* key : {"name", "ip", "netmask", "gateway", "group", "baud", "mac", "version",
                          "videoLock", "hdcp", "txIp"}) {
    ASSERT_TRUE(json.contains(key)) << key;
    EXPECT_TRUE(json[key].is_null()) << key;
  }
  EXPECT_EQ(json["dhcp"], "on");
  EXPECT_EQ(json["screen"], "off");
  EXPECT_EQ(json["osd"], "off");
  EXPECT_EQ(json["lan"], true);

  const std::string text = SettingsText(s, Status(DeviceKind::Receiver, 1, std::nullopt, std::nullopt));
  EXPECT_NE(text.find("group: failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("video-lock: failed\n"), std::string::npos) << text;
  // The reads after the failing one in a status cycle were never made.
  EXPECT_NE(text.find("hdcp: not read\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(": 0\n"), std::string::npos) << text;
}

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
  StatusReadout status = Status(DeviceKind::Receiver, 2, 1, 0);
  status.txIp = Address{192, 168, 1, 10};
  EXPECT_EQ(StatusLine(status), "lan: Link Up, video-lock: Lock, hdcp: Off, tx-ip: 192.168.1.10");
  EXPECT_EQ(JsonText(StatusJson(status), false),
            R"({"lan":true,"videoLock":true,"hdcp":false,"txIp":"192.168.1.10"})");
  const StatusReadout failed = Status(DeviceKind::Transmitter, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(StatusLine(failed), "lan: failed, video-lock: not read, hdcp: not read");
  EXPECT_EQ(JsonText(StatusJson(failed), false), R"({"lan":null,"videoLock":null,"hdcp":null})");
}

DeviceInfo Device(const std::string& name, Address ip, uint16_t wordA, uint16_t wordB,
                  uint8_t kind, std::array<uint8_t, 3> tail) {
  DeviceInfo device{};
  std::memcpy(device.deviceName, name.data(), std::min<size_t>(name.size(), 32));
  std::memcpy(device.deviceIp, ip.data(), 4);
  device.wordA = wordA;
  device.wordB = wordB;
  device.deviceKind = kind;
  std::memcpy(device.tail, tail.data(), 3);
  return device;
}

TEST(CliScanOutput, BothListsWithEveryField) {
  DeviceInfo tx[2] = {Device("Alpha", {127, 0, 1, 2}, 1, 65535, 1, {0x01, 0xAB, 0x00}),
                      Device(std::string(32, 'Z'), {127, 0, 1, 3}, 0, 2, 1, {0, 0, 0})};
  DeviceInfo rx[1] = {Device("Wall", {127, 0, 1, 9}, 7, 8, 0, {0xFF, 0xFE, 0xFD})};
  const DeviceArray transmitters{tx, 2};
  const DeviceArray receivers{rx, 1};
  const Json json = ScanJson(transmitters, receivers);
  ASSERT_EQ(json["tx"].size(), 2u);
  ASSERT_EQ(json["rx"].size(), 1u);
  EXPECT_EQ(json["tx"][0],
            Json::parse(R"({"name":"Alpha","ip":"127.0.1.2","wordA":1,"wordB":65535,"tail":"01AB00"})"));
  EXPECT_EQ(json["tx"][1]["name"], std::string(32, 'Z'));
  EXPECT_EQ(json["rx"][0]["tail"], "FFFEFD");
  EXPECT_EQ(json["rx"][0]["wordA"], 7);

  const DeviceArray none{nullptr, 0};
  EXPECT_EQ(JsonText(ScanJson(none, none), false), R"({"tx":[],"rx":[]})");
  const std::string text = ScanText(transmitters, receivers);
  EXPECT_EQ(text.rfind("Tx devices: 2\n", 0), 0u) << text;
  EXPECT_NE(text.find("Alpha\t127.0.1.2\twordA 1\twordB 65535\ttail 01AB00\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Rx devices: 1\n"), std::string::npos) << text;
}

TEST(CliScanOutput, NamesThatAreNotUtf8StillMakeValidJson) {
  DeviceInfo rx[1] = {Device("Caf\xE9", {127, 0, 1, 4}, 0, 0, 0, {0, 0, 0})};
  const DeviceArray none{nullptr, 0};
  const std::string text = JsonText(ScanJson(none, DeviceArray{rx, 1}), false);
  const Json parsed = Json::parse(text);  // throws on invalid UTF-8
  EXPECT_EQ(parsed["rx"][0]["name"].get<std::string>().substr(0, 3), "Caf");
}

}  // namespace
}  // namespace zentrel::cli
