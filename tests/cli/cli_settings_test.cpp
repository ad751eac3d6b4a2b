// get and set against simulated devices: round trips for every key, the
// order of the reads and writes, and arguments refused before anything is
// sent.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "cli_sim_fixture.h"

namespace zentrel::cli::test {
namespace {

using Json = nlohmann::json;

// Drives get and set through the client and checks both ends: what the client prints and what the
// simulated device stored or was sent. Device 0 is the transmitter at kTxIp and device 1 the
// receiver at kRxIp. The round trips write a set of values, read it back as JSON and compare that
// with the simulator's state. The order tests compare lists of command codes, so a change in the
// sequence of reads or writes fails them even when the values come out right. The remaining tests
// cover failures, where the point is what was not sent.
std::string Text32(const uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field),
                     strnlen(reinterpret_cast<const char*>(field), 32));
}

std::string Dotted(const uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// Output that is not JSON is recorded as a failure together with the text itself, and the caller
// gets a null value.
Json ParsedJson(const CliResult& result) {
  Json json;
  EXPECT_NO_THROW(json = Json::parse(result.out)) << result.out;
  return json;
}

// One full set of values for every key of a kind, and the JSON `get` must
// show for them afterwards.
struct KeyValues {
  std::vector<std::string> assignments;
  // Only the keys listed here are compared, so a round may leave some out.
  Json expected;
};

using CliSetGetTest = CliSimTest;

// Every key gets a different value in the second round, so a write that was ignored would show the
// value of the first. That round also takes the edges: a name of 32 bytes, group 0, bitrates of
// 65535 and 0. The MAC is given once with dashes and once in plain lower case, and comes back both
// times as twelve upper-case digits. The second round's expected JSON has no name; the last check
// of the test covers it.
TEST_F(CliSetGetTest, TransmitterRoundTripForEveryKey) {
  const KeyValues rounds[] = {
      {{"name=Lobby left", "dhcp=off", "ip=10.1.2.3", "netmask=255.255.0.0", "gateway=10.1.0.1",
        "group=4321", "baud=19200", "fhd-bitrate=15000", "hd-bitrate=6000", "sd-bitrate=2500",
        "fhd-downscale=sd", "hd-downscale=sd", "output-path=2", "mac=02-AA-BB-CC-DD-EE"},
       Json::parse(
           R"({"name":"Lobby left","dhcp":false,"static_ip":"10.1.2.3","netmask":"255.255.0.0",
         "gateway":"10.1.0.1","group":4321,"baud":19200,"fhd_bitrate":15000,"hd_bitrate":6000,
         "sd_bitrate":2500,"fhd_downscale":"sd","hd_downscale":"sd","output_path":2,
         "mac":"02AABBCCDDEE"})")},
      {{"name=" + std::string(32, 'N'), "dhcp=on", "ip=192.168.7.9", "netmask=255.255.255.128",
        "gateway=192.168.7.1", "group=0", "baud=2400", "fhd-bitrate=65535", "hd-bitrate=0",
        "sd-bitrate=1", "fhd-downscale=hd", "hd-downscale=hd", "output-path=3", "mac=0a1b2c3d4e5f"},
       Json::parse(R"({"dhcp":true,"static_ip":"192.168.7.9","netmask":"255.255.255.128",
         "gateway":"192.168.7.1","group":0,"baud":2400,"fhd_bitrate":65535,"hd_bitrate":0,
         "sd_bitrate":1,"fhd_downscale":"hd","hd_downscale":"hd","output_path":3,
         "mac":"0A1B2C3D4E5F"})")},
  };
  for (const KeyValues& round : rounds) {
    std::vector<std::string> args = {"tx", "set", kTxIp};
    args.insert(args.end(), round.assignments.begin(), round.assignments.end());
    const CliResult set = Cli(args);
    ASSERT_EQ(set.exitCode, 0) << set.err;

    const CliResult get = Cli({"tx", "get", kTxIp, "--json"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    const Json json = ParsedJson(get);
    // Compares key by key because get also returns values that a round does not list.
    for (const auto& [key, value] : round.expected.items()) EXPECT_EQ(json[key], value) << key;

    // The device itself holds the values, not just the client's echo.
    const sim::DeviceState state = Sim().State(0);
    EXPECT_EQ(Text32(state.record.deviceName), json["name"].get<std::string>());
    EXPECT_EQ(state.groupId, json["group"].get<int>());
    EXPECT_EQ(Dotted(state.ipSetup.netmask), json["netmask"].get<std::string>());
    EXPECT_EQ(state.bitrate[0], json["fhd_bitrate"].get<int>());
    EXPECT_EQ(state.streamOutputPath, json["output_path"].get<int>());
  }
  // 32 bytes fill the name field without a terminating zero.
  EXPECT_EQ(ParsedJson(Cli({"tx", "get", kTxIp, "--json"}))["name"], std::string(32, 'N'));
}

// The first name holds a two-byte UTF-8 character, which JSON shows as one code point, and the
// second is empty, which is allowed. The third round sets just osd and expects group 65535 from
// the round before, so a set must leave the keys it was not given alone.
TEST_F(CliSetGetTest, ReceiverRoundTripForEveryKey) {
  const KeyValues rounds[] = {
      {{"name=Wall \xC3\xBC", "dhcp=off", "ip=10.9.8.7", "netmask=255.0.0.0", "gateway=10.0.0.254",
        "group=77", "baud=57600", "screen=off", "osd=on", "mac=02:52:00:00:00:09"},
       Json::parse(
           R"({"name":"Wall \u00fc","dhcp":false,"static_ip":"10.9.8.7","netmask":"255.0.0.0",
         "gateway":"10.0.0.254","group":77,"baud":57600,"screen":false,"osd":"on",
         "mac":"025200000009"})")},
      {{"name=", "dhcp=on", "ip=172.16.0.5", "netmask=255.255.240.0", "gateway=172.16.0.1",
        "group=65535", "baud=115200", "screen=on", "osd=off", "mac=FFEEDDCCBBAA"},
       Json::parse(R"({"name":"","dhcp":true,"static_ip":"172.16.0.5","netmask":"255.255.240.0",
         "gateway":"172.16.0.1","group":65535,"baud":115200,"screen":true,"osd":"off",
         "mac":"FFEEDDCCBBAA"})")},
      {{"osd=auto"}, Json::parse(R"({"osd":"auto","group":65535})")},
  };
  for (const KeyValues& round : rounds) {
    std::vector<std::string> args = {"rx", "set", kRxIp};
    args.insert(args.end(), round.assignments.begin(), round.assignments.end());
    const CliResult set = Cli(args);
    ASSERT_EQ(set.exitCode, 0) << set.err;

    const CliResult get = Cli({"rx", "get", kRxIp, "--json"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    const Json json = ParsedJson(get);
    for (const auto& [key, value] : round.expected.items()) EXPECT_EQ(json[key], value) << key;

    const sim::DeviceState state = Sim().State(1);
    EXPECT_EQ(state.groupId, json["group"].get<int>());
    // The device's numbers do not follow the order of the words: on is 1, off is 2 and auto is 0.
    EXPECT_EQ(state.osdMode, json["osd"] == "on" ? 1 : json["osd"] == "off" ? 2 : 0);
    EXPECT_EQ(state.screenMode, json["screen"] == true ? 1 : 0);
    EXPECT_EQ(state.uartBaudrate, json["baud"].get<uint32_t>());
  }
}

TEST_F(CliSetGetTest, GetReadsInThePagesOrderThenTheStatus) {
  const CliResult tx = Cli({"tx", "get", kTxIp});
  ASSERT_EQ(tx.exitCode, 0) << tx.err;
  // The kind query that comes first is not in this list. The list is exact, so an extra, missing
  // or moved read fails.
  EXPECT_EQ(Codes(0), (std::vector<uint32_t>{31, 21, 25, 19, 23, 265, 265, 265, 267, 269, 27, 271,
                                             13, 17, 15}));
  // The three bitrate reads ask for classes 0, 1 and 2.
  const auto requests = Sim().Requests(0);
  // The loop below reads entries 5 to 7, so at least eight must be there. They are the three 265
  // entries in the list above; a read added before them would shift the offset 5.
  ASSERT_GE(requests.size(), 8u);
  for (int resolutionClass = 0; resolutionClass < 3; ++resolutionClass) {
    EXPECT_EQ(requests[5 + static_cast<size_t>(resolutionClass)].payload,
              std::vector<uint8_t>{static_cast<uint8_t>(resolutionClass)});
  }

  const CliResult rx = Cli({"rx", "get", kRxIp});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  // Code 263 is expected twice, once among the settings and once at the very end.
  EXPECT_EQ(Codes(1),
            (std::vector<uint32_t>{21, 25, 19, 23, 261, 27, 31, 263, 267, 269, 13, 17, 15, 263}));
}

// The whole text is compared, so a new line, another order or a stray diagnostic on standard
// output breaks it. Scripts that read this output depend on the same things.
TEST_F(CliSetGetTest, GetTextHoldsOnlyResultsOnStandardOutput) {
  const CliResult rx = Cli({"--verbose", "rx", "get", kRxIp});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  EXPECT_EQ(rx.out,
            "name: RX-01\n"
            "dhcp: on\n"
            "ip: 127.0.1.2\n"
            "netmask: 255.255.255.0\n"
            "gateway: 127.0.1.254\n"
            "group: 0\n"
            "baud: 115200\n"
            "screen: on\n"
            "osd: auto\n"
            "mac: 02527F000102\n"
            "version: RX 2.4.1\n"
            "lan: Link Up\n"
            "video-lock: Lock\n"
            "hdcp: Off\n"
            "tx-ip: 127.0.1.1\n");
  // The link's diagnostic lines are there with --verbose, but on standard
  // error; without it the client is quiet.
  EXPECT_NE(rx.err.find("DataIoMutex Init is Done"), std::string::npos) << rx.err;
  const CliResult quiet = Cli({"rx", "get", kRxIp});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // The same command without --verbose must print the same result, so the option may add to
  // standard error alone.
  EXPECT_EQ(quiet.out, rx.out);
}

// A name that could clear a terminal or forge a line is refused before
// anything is sent; one stored by another tool is shown escaped.
TEST_F(CliSetGetTest, ControlCharactersInNamesAreRefusedAndShownEscaped) {
  const CliResult set = Cli({"tx", "set", kTxIp, "name=A\x1B[2J"});
  EXPECT_EQ(set.exitCode, 2) << set.err;
  // The message shows the escape byte as the four characters \x1B, so the client can quote the bad
  // value without sending the byte to the terminal.
  EXPECT_NE(set.err.find("invalid value 'A\\x1B[2J' for 'name'"), std::string::npos) << set.err;
  EXPECT_EQ(set.err.find('\x1B'), std::string::npos);
  EXPECT_TRUE(NothingSent());

  // The bytes are put straight into the simulator, since the client refuses to send them. Both
  // fields are zeroed first, which ends the copied text: the copies of 19 and 5 bytes leave out
  // the literal's own terminating zero.
  Sim().ModifyState(0, [](sim::DeviceState& d) {
    std::memset(d.record.deviceName, 0, sizeof d.record.deviceName);
    std::memcpy(d.record.deviceName, "TX\nlan: Link Up\x1B[2J", 19);
    std::memset(d.txFirmwareVersion, 0, sizeof d.txFirmwareVersion);
    std::memcpy(d.txFirmwareVersion, "1.0\r\x07", 5);
  });
  const CliResult get = Cli({"tx", "get", kTxIp});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  // The line feed inside the name comes out as \x0A, so the name stays on one line and its "lan:
  // Link Up" cannot pass for a status line.
  EXPECT_NE(get.out.find("name: TX\\x0Alan: Link Up\\x1B[2J\n"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("tx-version: 1.0\\x0D\\x07\n"), std::string::npos) << get.out;
  EXPECT_EQ(get.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(get.out.find('\r'), std::string::npos);
  // Only the status cycle's own line says what the link is.
  size_t lanLines = 0;
  // Counts "lan: " only at the start of a line. The one inside the escaped name follows the A of
  // \x0A and is passed over; had the line feed been printed raw, the count would be 2.
  for (size_t at = get.out.find("lan: "); at != std::string::npos;
       at = get.out.find("lan: ", at + 1)) {
    if (at == 0 || get.out[at - 1] == '\n') ++lanLines;
  }
  EXPECT_EQ(lanLines, 1u) << get.out;
}

// The fourteen keys make twelve commands, because ip, netmask and gateway travel together in one.
// With all three given there is no need to read the old setup first, so the list holds no 25.
TEST_F(CliSetGetTest, SetWritesEveryKeyInThePagesUpdateOrder) {
  // Arguments in another order than the page's; values equal to the device's
  // are written too.
  const CliResult tx =
      Cli({"tx", "set", kTxIp, "name=TX-01", "mac=02547F000101", "ip=127.0.1.1",
           "netmask=255.255.255.0", "gateway=127.0.1.254", "sd-bitrate=4000", "hd-bitrate=8000",
           "fhd-bitrate=20000", "hd-downscale=hd", "fhd-downscale=fhd", "group=0", "baud=115200",
           "output-path=0", "dhcp=on"});
  ASSERT_EQ(tx.exitCode, 0) << tx.err;
  EXPECT_EQ(Codes(0), (std::vector<uint32_t>{1, 261, 7, 5, 263, 263, 257, 257, 257, 3, 9, 29}));
  const auto requests = Sim().Requests(0);
  // The size is asserted before the entries are indexed. The payloads are in the order of the
  // codes above: two downscale writes at 4 and 5, then the bitrates for classes 0, 1 and 2 at 6 to
  // 8.
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(requests[4].payload, (std::vector<uint8_t>{0, 0}));           // Full HD source
  EXPECT_EQ(requests[5].payload, (std::vector<uint8_t>{1, 1}));           // HD source
  // The bitrate follows the class as two bytes, high byte first: 20000 is 0x4E20 and 4000 is
  // 0x0FA0.
  EXPECT_EQ(requests[6].payload, (std::vector<uint8_t>{0, 0x4E, 0x20}));  // class 0, 20000
  EXPECT_EQ(requests[8].payload, (std::vector<uint8_t>{2, 0x0F, 0xA0}));  // class 2, 4000
  EXPECT_NE(tx.out.find("127.0.1.1: group=0 written\n"), std::string::npos) << tx.out;

  // Eight keys make nine commands here: one read, then a write for each key. The read comes before
  // the first write, even though the gateway is not the first thing written.
  const CliResult rx = Cli({"rx", "set", kRxIp, "osd=off", "name=R", "mac=000000000001",
                            "gateway=1.1.1.1", "group=9", "baud=4800", "screen=off", "dhcp=off"});
  ASSERT_EQ(rx.exitCode, 0) << rx.err;
  // The gateway alone needs the device's address and netmask first.
  EXPECT_EQ(Codes(1), (std::vector<uint32_t>{25, 1, 257, 7, 5, 3, 9, 29, 265}));
}

// The address, netmask and gateway go out in one command, so a lone netmask needs the other two
// from the device, or they would be overwritten. The result line shows all three, including the
// two that were not given.
TEST_F(CliSetGetTest, PartOfTheIpSetupKeepsTheRestFromTheDevice) {
  const CliResult set = Cli({"tx", "set", kTxIp, "netmask=255.255.0.0"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(Codes(0), (std::vector<uint32_t>{25, 3}));
  const sim::DeviceState state = Sim().State(0);
  EXPECT_EQ(Dotted(state.ipSetup.address), "127.0.1.1");
  EXPECT_EQ(Dotted(state.ipSetup.netmask), "255.255.0.0");
  EXPECT_EQ(Dotted(state.ipSetup.gateway), "127.0.1.254");
  EXPECT_EQ(set.out, "127.0.1.1: ip=127.0.1.1 netmask=255.255.0.0 gateway=127.0.1.254 written\n");
}

TEST_F(CliSetGetTest, SetStopsAtTheFirstFailingWrite) {
  sim::Faults refuse;
  // The client reports this answer as a refusal by the device. The kind query is still answered
  // under this fault, so the run gets as far as the first command.
  refuse.answerCode = 0xFFFE;
  Sim().SetFaults(0, refuse);
  // DHCP is second on the command line but first in the order of writes, so it is the one that
  // fails. The group and the name are then not tried, and with no write done there is no "written"
  // line.
  const CliResult set = Cli({"tx", "set", kTxIp, "group=5", "dhcp=off", "name=never"});
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_NE(
      set.err.find("127.0.1.1: writing the DHCP setting failed: the device refused the command\n"),
      std::string::npos)
      << set.err;
  EXPECT_EQ(Codes(0), std::vector<uint32_t>{1});
  EXPECT_EQ(set.out, "");

  // When the IP setup cannot be read first, nothing at all is written.
  Sim().ClearRequests(0);
  // The fault is still set, so the read of the IP setup fails. The group needs nothing from that
  // read, yet it is held back as well, which keeps a failed preparation from leaving the device
  // half changed.
  const CliResult partial = Cli({"tx", "set", kTxIp, "group=5", "gateway=127.0.1.9"});
  EXPECT_EQ(partial.exitCode, 1);
  EXPECT_NE(
      partial.err.find("127.0.1.1: reading the IP setup failed: the device refused the command"),
      std::string::npos)
      << partial.err;
  // Code 25 is the read; no write follows it.
  EXPECT_EQ(Codes(0), std::vector<uint32_t>{25});
}

// All these cases must end with exit code 2, an empty standard output and a message that names the
// offending value or option. The requests are not cleared between the runs, so the check at the
// very end covers all of them together.
TEST_F(CliSetGetTest, BadArgumentsAreUsageErrorsAndSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message must name
  };
  // Several values sit just past a limit. Group 65536 is one too many. The name limit counts
  // bytes, so a two-byte character with 31 letters is 33 bytes and is refused although it has 32
  // characters. 2147484 seconds are 2147484000 milliseconds, just over 2147483647, the largest
  // signed 32-bit number.
  const Case cases[] = {
      {{"tx", "set", kTxIp, "baud=600"}, "'600' for 'baud'"},
      {{"rx", "set", kRxIp, "group=65536"}, "'65536' for 'group'"},
      {{"tx", "set", kTxIp, "fhd-bitrate=70000"}, "'70000' for 'fhd-bitrate'"},
      {{"tx", "set", kTxIp, "name=" + std::string(33, 'x')}, "for 'name'"},
      {{"rx", "set", kRxIp, "name=\xC3\xBC" + std::string(31, 'x')}, "for 'name'"},
      {{"rx", "set", kRxIp, "mac=00:11:22:33:44"}, "'00:11:22:33:44' for 'mac'"},
      {{"tx", "set", kTxIp, "ip=10.0.0"}, "'10.0.0' for 'ip'"},
      {{"rx", "set", kRxIp, "osd=maybe"}, "'maybe' for 'osd'"},
      {{"tx", "set", kTxIp, "hd-downscale=fhd"}, "'fhd' for 'hd-downscale'"},
      {{"tx", "set", kTxIp, "output-path=4"}, "'4' for 'output-path'"},
      {{"rx", "set", kRxIp, "fhd-bitrate=5"}, "unknown key 'fhd-bitrate'"},
      {{"tx", "set", kTxIp, "screen=on"}, "unknown key 'screen'"},
      {{"tx", "set", kTxIp, "colour=blue"}, "unknown key 'colour'"},
      // A good key before the bad one is not sent either.
      {{"tx", "set", kTxIp, "group=1", "baud=9601"}, "'9601' for 'baud'"},
      {{"tx", "set", kTxIp, "group"}, "KEY=VALUE"},
      {{"tx", "set", kTxIp}, "KEY=VALUE"},
      {{"tx", "set", "127.0.1.300", "group=1"}, "'127.0.1.300'"},
      {{"rx", "get", "receiver-1"}, "'receiver-1'"},
      {{"rx", "status", "1.2.3.4.5"}, "'1.2.3.4.5'"},
      {{"tx", "reboot", ""}, "''"},
      {{"tx", "explode", kTxIp}, "subcommand is required"},
      {{"rx", "upgrade", kRxIp, "fw.pkg", "--encoder"}, "--encoder"},
      {{"scan", "--seconds", "-3"}, "-3"},
      {{"scan", "--seconds", "soon"}, "soon"},
      // Numbers are decimal and the message says what is wrong with them.
      {{"scan", "--seconds", "abc"}, "'abc' for --seconds: not a decimal number"},
      {{"scan", "--seconds", "0x10"}, "'0x10' for --seconds: not a decimal number"},
      {{"scan", "--seconds", "2147484"}, "'2147484' for --seconds: out of range"},
      {{"inventory", "--parallel", "abc"}, "'abc' for --parallel: not a decimal number"},
      {{"routes", "--seconds", "0x5"}, "'0x5' for --seconds: not a decimal number"},
      {{"rx", "upgrade", kRxIp, "fw.pkg", "--parallel", "0"}, "'0' for --parallel: out of range"},
  };
  // A failed case does not stop the loop, so one run shows all that are wrong; the last argument
  // tells them apart.
  for (const Case& c : cases) {
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.args.back() << "\n" << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << c.args.back();
  }
  // A link option is checked as strictly.
  std::vector<std::string> badLink = LinkArguments();
  badLink[1] = "127.0.0";
  badLink.insert(badLink.end(), {"tx", "get", kTxIp});
  const CliResult link = RunCli(badLink);
  EXPECT_EQ(link.exitCode, 2);
  EXPECT_NE(link.err.find("--host-ip"), std::string::npos) << link.err;
  // Each pair holds an option with its bad value and the text the message must contain. A
  // hexadecimal number and a leading plus sign are refused too, and a device port must be at least
  // 1.
  const std::pair<std::vector<std::string>, std::string> badLinks[] = {
      {{"--listen-tcp-port", "0x10"}, "'0x10' for --listen-tcp-port: not a decimal number"},
      {{"--device-udp-port", "+9"}, "'+9' for --device-udp-port: not a decimal number"},
      {{"--device-tcp-port", "0"},
       "'0' for --device-tcp-port: out of range, expected a port from 1"},
      {{"--listen-udp-port", "65536"}, "'65536' for --listen-udp-port: out of range"},
      {{"--interface", "nosuch0"}, "'nosuch0' for --interface: no adapter"},
  };
  for (const auto& [option, named] : badLinks) {
    // A fresh copy for each case keeps one bad option from hiding the next.
    std::vector<std::string> args = LinkArguments();
    // An option that is already there gets its value replaced in place, so it is not given twice.
    // One that is missing is appended with its value, ahead of the command.
    const auto given = std::find(args.begin(), args.end(), option[0]);
    if (given != args.end() && given + 1 != args.end()) {
      *(given + 1) = option[1];
    } else {
      args.insert(args.end(), option.begin(), option.end());
    }
    args.insert(args.end(), {"tx", "get", kTxIp});
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exitCode, 2) << option[0];
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  }

  // Covers the link option runs as well as the table of bad arguments.
  EXPECT_TRUE(NothingSent());
}

}  // namespace
}  // namespace zentrel::cli::test
