/*
 * Checks, by calling the functions directly and without starting the client, how option values
 * become a LinkConfig and which texts an upgrade shows. MakeLinkConfig fills the config first and
 * ApplyInterface then adjusts that same config, so the tests call them in this order. Refusals
 * come back as false with a message, which is checked for the option's name because that is what
 * tells the user what to correct.
 */
#include <gtest/gtest.h>

#include "app/link_options.h"
#include "cli/upgrade_runner.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::cli {
namespace {

TEST(CliLinkOptions, DefaultsAreTheProtocolsWithDiagnosticsOnStandardError) {
  LinkConfig config;
  // Starts from a sink other than the expected one, so the last check proves that MakeLinkConfig
  // sets it.
  config.logSink = LogSink::Stdout;
  std::string error;
  ASSERT_TRUE(app::MakeLinkConfig(app::LinkOptions{}, &config, &error)) << error;
  EXPECT_EQ(config.hostTcpPort, 9001);
  EXPECT_EQ(config.hostUdpPort, 9002);
  EXPECT_EQ(config.deviceTcpPort, 9001);
  EXPECT_EQ(config.deviceUdpPort, 9002);
  EXPECT_EQ(std::vector<uint8_t>(config.discoveryAddress, config.discoveryAddress + 4),
            (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_FALSE(config.hostAddressGiven);
  // No discovery address given: the scan goes out on every adapter.
  EXPECT_TRUE(config.discoveryByAdapter);
  EXPECT_EQ(config.adapterName, "");
  EXPECT_EQ(config.logSink, LogSink::Stderr);
}

TEST(CliLinkOptions, AGivenDiscoveryAddressIsUsedAlone) {
  app::LinkOptions options;
  options.discoveryAddress = "10.1.255.255";
  // The flag is set beside the address; with default options, where neither is set, the scan goes
  // by adapter instead.
  options.discoveryAddressGiven = true;
  LinkConfig config;
  std::string error;
  ASSERT_TRUE(app::MakeLinkConfig(options, &config, &error)) << error;
  EXPECT_FALSE(config.discoveryByAdapter);
}

TEST(CliLinkOptions, NumberOptionsAreDecimalAndSayWhatIsWrong) {
  struct Case {
    const char* text;
    long value;  // -1: refused
    const char* problem;
  };
  // "010" must give 10, not the octal 8. 65535 is the last value accepted and 65536 the first one
  // refused. The twenty-digit number does not fit a 64-bit long, so it must be reported as out of
  // range and not wrap to some valid port.
  const Case cases[] = {
      {"010", 10, ""},
      {"0", 0, ""},
      {"65535", 65535, ""},
      {"0x10", -1, "not a decimal number"},
      {"0o17", -1, "not a decimal number"},
      {"-1", -1, "not a decimal number"},
      {" 5", -1, "not a decimal number"},
      {"", -1, "not a decimal number"},
      {"1e3", -1, "not a decimal number"},
      {"65536", -1, "out of range, expected a port from 0 to 65535"},
      {"99999999999999999999", -1, "out of range"},
  };
  for (const Case& c : cases) {
    // -7 lies outside the accepted range, so finding it afterwards shows that a refused text left
    // the output alone.
    long value = -7;
    std::string error;
    const bool ok = app::ParseNumberOption(c.text, 0, 65535, "--listen-tcp-port",
                                           "a port from 0 to 65535", &value, &error);
    EXPECT_EQ(ok, c.value >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, -7) << c.text;
      // For "0x10" the message must contain "'0x10' for --listen-tcp-port: not a decimal number".
      // It is a substring search, so a row may give only the start of the problem, as the last one
      // does.
      EXPECT_NE(error.find(std::string("'") + c.text + "' for --listen-tcp-port: " + c.problem),
                std::string::npos)
          << error;
    }
  }
}

TEST(CliLinkOptions, InterfaceScansThatAdapterAndGivesItsAddressUnlessTheHostIpWins) {
  std::vector<NetworkAdapter> usable(2);
  usable[0].name = "eth0";
  usable[1].name = "wlan0";
  const uint8_t wlan[4] = {172, 20, 0, 9};
  std::copy(wlan, wlan + 4, usable[1].address);

  LinkConfig config;
  std::string error;
  ASSERT_TRUE(app::MakeLinkConfig(app::LinkOptions{}, &config, &error));
  ASSERT_TRUE(app::ApplyInterface("wlan0", usable, &config, &error)) << error;
  EXPECT_EQ(config.adapterName, "wlan0");
  EXPECT_TRUE(config.hostAddressGiven);
  EXPECT_EQ(std::vector<uint8_t>(config.hostAddress, config.hostAddress + 4),
            (std::vector<uint8_t>{172, 20, 0, 9}));

  app::LinkOptions withHost;
  withHost.hostIp = "10.1.2.3";
  ASSERT_TRUE(app::MakeLinkConfig(withHost, &config, &error));
  ASSERT_TRUE(app::ApplyInterface("wlan0", usable, &config, &error)) << error;
  EXPECT_EQ(std::vector<uint8_t>(config.hostAddress, config.hostAddress + 4),
            (std::vector<uint8_t>{10, 1, 2, 3}));

  // A name that is not among the usable adapters is an error, not a fall back to another adapter.
  EXPECT_FALSE(app::ApplyInterface("eth7", usable, &config, &error));
  EXPECT_NE(error.find("--interface"), std::string::npos) << error;
}

TEST(CliLinkOptions, GivenValuesReplaceTheDefaults) {
  app::LinkOptions options;
  options.hostIp = "127.0.0.1";
  // Port 0 is valid for listening, where the system picks a free port. For the device ports it is
  // refused, as the next test shows, since nothing can be sent to port 0.
  options.listenTcpPort = 0;
  options.listenUdpPort = 0;
  options.deviceTcpPort = 40001;
  options.deviceUdpPort = 65535;
  options.discoveryAddress = "127.255.255.255";
  LinkConfig config;
  std::string error;
  ASSERT_TRUE(app::MakeLinkConfig(options, &config, &error)) << error;
  EXPECT_TRUE(config.hostAddressGiven);
  EXPECT_EQ(std::vector<uint8_t>(config.hostAddress, config.hostAddress + 4),
            (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(config.hostTcpPort, 0);
  EXPECT_EQ(config.deviceTcpPort, 40001);
  EXPECT_EQ(config.deviceUdpPort, 65535);
  EXPECT_EQ(config.discoveryAddress[0], 127);
  EXPECT_EQ(config.discoveryAddress[1], 255);
}

TEST(CliLinkOptions, BadValuesNameTheOption) {
  struct Case {
    // Lambdas without captures convert to this plain function pointer. Each one spoils a single
    // field of fresh default options, so the error can only come from that field.
    void (*change)(app::LinkOptions*);
    const char* option;
  };
  const Case cases[] = {
      {[](app::LinkOptions* o) { o->hostIp = "localhost"; }, "--host-ip"},
      {[](app::LinkOptions* o) { o->discoveryAddress = "1.2.3.4.5"; }, "--discovery-address"},
      {[](app::LinkOptions* o) { o->listenTcpPort = 65536; }, "--listen-tcp-port"},
      {[](app::LinkOptions* o) { o->listenUdpPort = -1; }, "--listen-udp-port"},
      {[](app::LinkOptions* o) { o->deviceTcpPort = 0; }, "--device-tcp-port"},
      {[](app::LinkOptions* o) { o->deviceUdpPort = 0; }, "--device-udp-port"},
  };
  for (const Case& c : cases) {
    app::LinkOptions options;
    c.change(&options);
    LinkConfig config;
    std::string error;
    EXPECT_FALSE(app::MakeLinkConfig(options, &config, &error)) << c.option;
    EXPECT_NE(error.find(c.option), std::string::npos) << error;
  }
}

TEST(CliUpgradeDisplay, BytesAcceptedOfTheTotalThenInstalling) {
  EXPECT_EQ(UpgradeProgressLine(kStateUploading, 0, 20000),
            "uploading [                              ] 0/20000 bytes");
  // The bar is 30 characters wide and rounds down: 16384 * 30 / 20000 is 24.6, which gives 24
  // marks and 6 blanks.
  EXPECT_EQ(UpgradeProgressLine(kStateUploading, 16384, 20000),
            "uploading [########################      ] 16384/20000 bytes");
  // A total of zero must give an empty bar and not a division by zero.
  EXPECT_EQ(UpgradeProgressLine(kStateUploading, 0, 0),
            "uploading [                              ] 0/0 bytes");
  // Once installing, the line shows the full total whatever accepted count is passed in: 16384
  // goes in, 20000 comes out.
  EXPECT_EQ(UpgradeProgressLine(kStateInstalling, 16384, 20000),
            "uploaded 20000/20000 bytes, installing");
  // A finished upgrade has no progress line; its text comes from UpgradeOutcome.
  EXPECT_EQ(UpgradeProgressLine(kStateSucceeded, 16384, 20000), "");
}

TEST(CliUpgradeDisplay, OutcomesUseTheDialogsTexts) {
  EXPECT_EQ(UpgradeOutcome(kStateSucceeded), "Firmware Upgrade Is Success!");
  EXPECT_EQ(UpgradeOutcome(kStateBadPosition), "Wrong Upload Position!");
  EXPECT_EQ(UpgradeOutcome(kStateNoStatus), "No Response From Target System!");
  // A refusal code the dialogs have no text for still ends the upgrade.
  EXPECT_EQ(UpgradeOutcome(7), "Firmware upgrade ended with device code 7");
  EXPECT_NE(UpgradeOutcome(kStateInstalling).find("without an outcome"), std::string::npos);
}

}  // namespace
}  // namespace zentrel::cli
