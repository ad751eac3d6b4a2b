// status, reboot, factory reset, help and the exit statuses against
// simulated devices, silent ones included.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_sim_fixture.h"
#include "zentrel_version.h"

namespace zentrel::cli::test {
namespace {

using CliActionTest = CliSimTest;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST_F(CliActionTest, StatusLineFollowsTheDevice) {
  const CliResult up = Cli({"tx", "status", kTxIp});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  EXPECT_EQ(up.out, "lan: Link Up, video-lock: Lock, hdcp: Off\n");
  EXPECT_EQ(Codes(0), (std::vector<uint32_t>{13, 17, 15}));

  Sim().ModifyState(0, [](sim::DeviceState& state) {
    state.lanStatus = 0;
    state.videoLockMode = 0;
    state.hdcpMode = 1;
  });
  const CliResult down = Cli({"tx", "status", kTxIp});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  EXPECT_EQ(down.out, "lan: Link Down, video-lock: Unlock, hdcp: On\n");
}

TEST_F(CliActionTest, ReceiverStatusNamesTheFeedingTransmitter) {
  const CliResult result = Cli({"rx", "status", kRxIp, "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(
      nlohmann::json::parse(result.out),
      nlohmann::json::parse(R"({"lan":true,"video_lock":true,"hdcp":false,"tx_ip":"127.0.1.1"})"));
  EXPECT_EQ(Codes(1), (std::vector<uint32_t>{13, 17, 15, 263}));

  // In another group it follows no transmitter.
  Sim().ModifyState(1, [](sim::DeviceState& state) { state.groupId = 3; });
  const CliResult alone = Cli({"rx", "status", kRxIp});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(alone.out, "lan: Link Up, video-lock: Unlock, hdcp: Off, tx-ip: 0.0.0.0\n");
}

TEST_F(CliActionTest, WatchRepeatsUntilInterrupted) {
  CliProcess watch;
  std::vector<std::string> args = LinkArguments();
  args.insert(args.end(), {"rx", "status", kRxIp, "--watch", "--json"});
  ASSERT_TRUE(watch.Start(args));
  ASSERT_TRUE(watch.WaitForLines(3, std::chrono::seconds(30))) << watch.Out();
  const bool sent = watch.Signal(SIGINT);
#ifdef _WIN32
  // Console interrupts go only to programs sharing the sender's console;
  // under wine a test run without a terminal has none to share.
  if (!sent) GTEST_SKIP() << "no console to send the interrupt through (wine without a terminal)";
#endif
  ASSERT_TRUE(sent);
  const CliResult result = watch.Finish(std::chrono::seconds(30));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_GE(lines.size(), 3u);
  for (const std::string& line : lines) {
    const nlohmann::json json = nlohmann::json::parse(line);
    EXPECT_EQ(json["tx_ip"], "127.0.1.1") << line;
    // Each line says when it was read.
    EXPECT_EQ(json["time"].get<std::string>().size(), 20u) << line;
  }
  // One cycle of four reads per line.
  EXPECT_GE(Codes(1).size(), 4 * lines.size());
}

TEST_F(CliActionTest, RebootAndFactoryResetReportTheirResult) {
  const CliResult reboot = Cli({"tx", "reboot", kTxIp});
  EXPECT_EQ(reboot.exitCode, 0) << reboot.err;
  EXPECT_EQ(reboot.out, "127.0.1.1: reboot accepted\n");
  EXPECT_EQ(Codes(0), std::vector<uint32_t>{240});

  Sim().ModifyState(1, [](sim::DeviceState& state) { state.groupId = 99; });
  const CliResult reset = Cli({"rx", "factory-reset", kRxIp});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_EQ(reset.out, "127.0.1.2: factory reset accepted\n");
  EXPECT_EQ(Codes(1), std::vector<uint32_t>{35});
  // The device restores its settings as it restarts, just after answering.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Sim().State(1).groupId != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Sim().State(1).groupId, 0);
}

TEST_F(CliActionTest, RefusedCommandsExitWithOneAndNameDeviceCommandAndResult) {
  sim::Faults refuse;
  refuse.answerCode = 0xFFFE;
  Sim().SetFaults(0, refuse);
  sim::Faults damaged;
  damaged.badHeaderChecksum = true;
  Sim().SetFaults(1, damaged);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A device restarts after a reboot or reset even when its answer was
  // refused, so each device gets at most one of them, last.
  const Case cases[] = {
      {{"tx", "status", kTxIp},
       "127.0.1.1: reading the LAN status failed: the device refused the command\n"},
      {{"tx", "reboot", kTxIp}, "127.0.1.1: reboot failed: the device refused the command\n"},
      {{"rx", "factory-reset", kRxIp}, "127.0.1.2: factory reset failed: damaged answer\n"},
  };
  for (const Case& c : cases) {
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // The status cycle stops at its first failure.
  EXPECT_EQ(Codes(0), (std::vector<uint32_t>{13, 240}));
  EXPECT_EQ(Codes(1), std::vector<uint32_t>{35});
}

// The device answers the query for its kind, then takes the command and
// never answers it.
TEST_F(CliActionTest, SilentDeviceFailsAfterTheReadWindow) {
  sim::Faults silent;
  silent.dropRequests = 1000;
  Sim().SetFaults(1, silent);
  const auto start = std::chrono::steady_clock::now();
  const CliResult result = Cli({"rx", "reboot", kRxIp});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "zentrel-cli: 127.0.1.2: reboot failed: no answer\n");
  EXPECT_EQ(result.out, "");
  // Nine one-second reads with their pauses, not a quick give-up.
  EXPECT_GE(seconds, 8);
  EXPECT_LE(seconds, 30);
}

// A device that does not answer its first read would make every further
// read wait out the same silence: it is reported once and not read further.
TEST_F(CliActionTest, ADeviceThatDoesNotAnswerItsFirstReadIsReportedOnce) {
  sim::Faults drop;
  drop.dropRequests = 1;
  Sim().SetFaults(0, drop);
  const CliResult result = Cli({"tx", "get", kTxIp, "--json"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "zentrel-cli: 127.0.1.1: no answer; the device was not read further\n");
  EXPECT_EQ(Codes(0), std::vector<uint32_t>{31});
  // The command set's names are for whoever asks for them.
  drop.dropRequests = 1;
  Sim().SetFaults(0, drop);
  const CliResult verbose = Cli({"--verbose", "tx", "get", kTxIp, "--json"});
  EXPECT_EQ(verbose.exitCode, 1);
  EXPECT_NE(verbose.err.find("zentrel-cli: 127.0.1.1: no answer (TxGetDeviceName, result -1); the "
                             "device was not read further\n"),
            std::string::npos)
      << verbose.err;
}

// A read that fails after the device has answered shows as failed, never as
// zero, and the rest of the readout still comes.
TEST_F(CliActionTest, AFailedReadShowsAsFailedNotZero) {
  sim::Faults shortAnswers;
  shortAnswers.shortPayload = 1;  // too short for every read but the OSD mode
  Sim().SetFaults(1, shortAnswers);
  const CliResult result = Cli({"rx", "get", kRxIp, "--json"});
  EXPECT_EQ(result.exitCode, 1);
  const nlohmann::json json = nlohmann::json::parse(result.out);
  EXPECT_TRUE(json["name"].is_null()) << result.out;
  EXPECT_TRUE(json["group"].is_null()) << result.out;
  EXPECT_EQ(json["osd"], "auto");
  EXPECT_TRUE(json["lan"].is_null());
  EXPECT_NE(result.err.find("127.0.1.2: reading the device name failed: answer too short\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("127.0.1.2: reading the LAN status failed: answer too short\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Codes(1).size(), 10u + 1u);
}

// Nothing listens at the address: the client says so in a few lines and
// ends, without the link's diagnostics unless asked for.
TEST_F(CliActionTest, AnAddressWhereNothingListensEndsInAFewLines) {
  const auto start = std::chrono::steady_clock::now();
  const CliResult result = Cli({"tx", "get", "127.0.9.9"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  size_t lines = 0;
  for (char c : result.err) lines += c == '\n';
  EXPECT_LE(lines, 5u) << result.err;
  EXPECT_NE(result.err.find("127.0.9.9: no answer"), std::string::npos) << result.err;
  // Nothing answers the query for its kind (two rounds of a second): waiting
  // out even one answer window (9.9 s) would pass this bound.
  EXPECT_LT(seconds, 5.0);
}

TEST_F(CliActionTest, HelpAtEveryLevel) {
  const std::vector<std::vector<std::string>> levels = {
      {},
      {"scan"},
      {"tx"},
      {"rx"},
      {"tx", "get"},
      {"rx", "set"},
      {"tx", "status"},
      {"rx", "reboot"},
      {"tx", "factory-reset"},
      {"tx", "upgrade"},
      {"rx", "upgrade"},
  };
  for (std::vector<std::string> args : levels) {
    args.push_back("--help");
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exitCode, 0) << args.front();
    EXPECT_NE(result.out.find("Usage:"), std::string::npos) << result.out;
  }
  EXPECT_NE(RunCli({"tx", "upgrade", "--help"}).out.find("--encoder"), std::string::npos);
  EXPECT_NE(RunCli({"rx", "set", "--help"}).out.find("screen, osd"), std::string::npos);
  // Each key with the values it takes.
  const std::string setHelp = RunCli({"tx", "set", "--help"}).out;
  EXPECT_NE(setHelp.find("  fhd-downscale: fhd, hd or sd\n"), std::string::npos) << setHelp;
  EXPECT_NE(setHelp.find("  baud: one of 115200, 57600"), std::string::npos) << setHelp;
  EXPECT_EQ(setHelp.find("  osd:"), std::string::npos) << setHelp;
  EXPECT_NE(RunCli({"--help"}).out.find("--discovery-address"), std::string::npos);
  EXPECT_TRUE(NothingSent());
}

TEST_F(CliActionTest, VersionNeedsNoCommand) {
  const CliResult result = RunCli({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "zentrel-cli " ZENTREL_VERSION "\n");
  EXPECT_TRUE(NothingSent());
}

}  // namespace
}  // namespace zentrel::cli::test
