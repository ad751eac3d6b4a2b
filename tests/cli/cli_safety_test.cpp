// What protects a network from the client's own mistakes: nothing is
// written to a device of the other kind, a backup that found nothing never
// replaces a good one, a route into a shared group is refused, and output
// that could not be written is a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_sim_fixture.h"

namespace zentrel::cli::test {
namespace {

// Runs the client against simulated devices and checks three things after each run: the exit code,
// the two output streams, and what the devices received or now hold. A test first puts the
// simulator in a state, by changing device state or setting faults, then starts the client, since
// the client sees what the simulator holds at that moment. Devices are addressed by index in the
// simulator and by IP address on the command line, so the two must be kept in step. Exit code 2
// stands for a request that does not fit the device, 1 for a run that failed. Messages are matched
// by substring, which leaves the text around them free to change.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using CliKindTest = CliSimTest;

// The two kinds share command codes: a transmitter's bitrate written to a
// receiver would turn its screen off.  The kind is asked first.
TEST_F(CliKindTest, NothingIsWrittenToADeviceOfTheOtherKind) {
  struct Case {
    std::vector<std::string> args;
    int device;  // the one that must receive no command
    std::string message;
  };
  // Reads such as get and status are refused as well as writes. Only set and route add "nothing
  // was written" to the message.
  const Case cases[] = {
      {{"tx", "set", kRxIp, "fhd-bitrate=100"},
       1,
       "127.0.1.2 is a receiver, not a transmitter; nothing was written"},
      {{"rx", "set", kTxIp, "group=3"},
       0,
       "127.0.1.1 is a transmitter, not a receiver; nothing was written"},
      {{"rx", "reboot", kTxIp}, 0, "127.0.1.1 is a transmitter, not a receiver"},
      {{"tx", "factory-reset", kRxIp}, 1, "127.0.1.2 is a receiver, not a transmitter"},
      {{"tx", "get", kRxIp}, 1, "127.0.1.2 is a receiver, not a transmitter"},
      {{"rx", "status", kTxIp}, 0, "127.0.1.1 is a transmitter, not a receiver"},
      // Arguments swapped: the first must be the receiver.
      {{"route", kTxIp, kRxIp},
       0,
       "127.0.1.1 is a transmitter, not a receiver; nothing was written"},
  };
  // The request logs of both devices are emptied for each case, so that a command from an earlier
  // case cannot be taken for one from this case. The kind query does not count as a command in
  // Codes, which is why the list can be empty although the device was asked.
  for (const Case& c : cases) {
    Sim().ClearRequests(0);
    Sim().ClearRequests(1);
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message << ": " << result.err;
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_TRUE(Codes(c.device).empty()) << c.message;
  }
  // Checks the device itself and not just the log: the first case aimed a bitrate at this
  // receiver.
  const sim::DeviceState rx = Sim().State(1);
  EXPECT_EQ(rx.screenMode, 1);  // still on
  // The right kind is written as before.
  const CliResult right = Cli({"rx", "set", kRxIp, "group=3"});
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(Sim().State(1).groupId, 3);
}

// No answer is treated differently from a wrong answer: the exit code is 1 here, not 2, because
// the arguments may well be right. The group must still not be sent on the guess that the device
// is a receiver.
TEST_F(CliKindTest, ADeviceThatDoesNotSayItsKindIsNotWritten) {
  sim::Faults silent;
  silent.silent = true;
  Sim().SetFaults(1, silent);
  const CliResult result = Cli({"rx", "set", kRxIp, "group=3"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "zentrel-cli: 127.0.1.2: no answer to the query for its kind; nothing was written\n");
  EXPECT_TRUE(Codes(1).empty());
}

// Two transmitters and a receiver.
class CliRouteSafetyTest : public CliSimTest {
 protected:
  std::vector<sim::DeviceState> Devices() const override {
    const uint8_t base[4] = {127, 0, 1, 1};
    return sim::MakeDeviceSet(2, 1, base);
  }
  // Changes the simulator directly, so that a test can build a group layout the client itself
  // would refuse to make.
  void SetGroup(int index, uint16_t group) {
    Sim().ModifyState(index, [&](sim::DeviceState& state) { state.groupId = group; });
  }
};

TEST_F(CliRouteSafetyTest, ARouteIntoASharedGroupIsRefusedUnlessForced) {
  SetGroup(0, 11);
  SetGroup(1, 11);
  SetGroup(2, 5);
  const CliResult refused = Cli({"route", "127.0.1.3", "127.0.1.2"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(Contains(refused.err,
                       "route refused: transmitters 127.0.1.2 and 127.0.1.1 share group ID 11"))
      << refused.err;
  EXPECT_EQ(Sim().State(2).groupId, 5);

  // Forcing does not silence the problem. The run succeeds, but its result line still says that
  // the group is shared.
  const CliResult forced = Cli({"route", "127.0.1.3", "127.0.1.2", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(
      forced.out,
      "receiver 127.0.1.3 now has group ID 11 of transmitter 127.0.1.2; transmitters 127.0.1.2 "
      "and 127.0.1.1 share group ID 11, so it shows one of them\n");
  EXPECT_EQ(Sim().State(2).groupId, 11);

  // routes warns of the shared group, in text and in JSON.
  const CliResult text = Cli({"routes", "--seconds", "1"});
  EXPECT_TRUE(Contains(
      text.err, "warning: shared-group: transmitters 127.0.1.1 and 127.0.1.2 share group ID 11"))
      << text.err;
  const CliResult json = Cli({"routes", "--seconds", "1", "--json"});
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  // The size is asserted before the first warning is read, because indexing an empty array here
  // would be undefined.
  ASSERT_EQ(parsed["warnings"].size(), 1u) << json.out;
  EXPECT_EQ(parsed["warnings"][0]["type"], "shared-group");
  EXPECT_EQ(parsed["warnings"][0]["devices"], nlohmann::json::array({"127.0.1.1", "127.0.1.2"}));
}

// The transmitters have different groups, 11 and 12, so the shared-group warning stays out of this
// test. dropRequests leaves the device discoverable but its requests unanswered, so it keeps its
// row in the table while the run as a whole fails.
TEST_F(CliRouteSafetyTest, RoutesNamesATransmitterThatDidNotAnswer) {
  SetGroup(0, 11);
  SetGroup(1, 12);
  SetGroup(2, 11);
  sim::Faults silent;
  silent.dropRequests = 1000;
  Sim().SetFaults(1, silent);
  const CliResult result = Cli({"routes", "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, "(127.0.1.2): transmitter, no answer\n")) << result.out;
  EXPECT_TRUE(Contains(result.err, "warning: no-answer: transmitter 127.0.1.2 did not answer"))
      << result.err;
}

class CliBackupSafetyTest : public CliSimTest {
 protected:
  // The directory name holds the process ID and the test name, so tests running side by side do
  // not write to each other's files.
  void SetUp() override {
    CliSimTest::SetUp();
    directory_ = std::filesystem::temp_directory_path() /
                 ("zentrel-cli-safety-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    CliSimTest::TearDown();
  }
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }
  // Reads in binary mode so that the comparison is byte for byte. A missing file gives an empty
  // string, not an error.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path directory_;
};

TEST_F(CliBackupSafetyTest, ABackupThatFoundNothingLeavesTheFileAsItWas) {
  const std::string good = "{\"a good backup\": true}\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client opens it.
  std::ofstream(Path("site.json"), std::ios::binary) << good;
  sim::Faults silent;
  silent.silent = true;
  Sim().SetFaults(0, silent);
  Sim().SetFaults(1, silent);
  const CliResult result = Cli({"backup", "--output", Path("site.json"), "--seconds", "0"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(
      Contains(result.err, "no devices found; " + Path("site.json") + " was left as it was"))
      << result.err;
  EXPECT_EQ(Read("site.json"), good);
  // The temporary file beside the target must be gone too, not just the target unchanged.
  EXPECT_FALSE(std::filesystem::exists(Path("site.json.partial")));
}

// With dropRequests the receiver is found by the scan and then stays quiet, unlike the silent
// fault, which hides it from the scan. The transmitter is still saved, so the file holds one
// device, and the same sentence goes to standard error and into the file's warnings.
TEST_F(CliBackupSafetyTest, AFoundButSilentDeviceIsNamedInTheFileAndFailsTheRun) {
  sim::Faults silent;
  silent.dropRequests = 1000;
  Sim().SetFaults(1, silent);
  const CliResult result = Cli({"backup", "--output", Path("site.json"), "--seconds", "0"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string named = "127.0.1.2 (rx RX-01) did not answer; not saved";
  EXPECT_TRUE(Contains(result.err, named)) << result.err;
  const nlohmann::json file = nlohmann::json::parse(Read("site.json"));
  ASSERT_EQ(file["devices"].size(), 1u);
  EXPECT_EQ(file["warnings"], nlohmann::json::array({named}));

  // The file with its warnings is a backup like any other.
  Sim().SetFaults(1, sim::Faults{});
  // The receiver answers again by now, so an exit code other than 0 would point at the file.
  const CliResult dry = Cli({"restore", Path("site.json"), "--seconds", "0", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
}

// The path is tried before any device is contacted, so a mistyped folder costs no scan time.
TEST_F(CliBackupSafetyTest, AnUnwritableOutputFailsBeforeTheScan) {
  const CliResult result = Cli({"backup", "--output", Path("no-such-folder/site.json")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "cannot write " + Path("no-such-folder/site.json")))
      << result.err;
  EXPECT_TRUE(NothingSent());
}

// The file is well formed, with the right format and version, and is refused just for its empty
// device list. Otherwise a restore that did nothing would look like a success.
TEST_F(CliBackupSafetyTest, ARestoreOfAnEmptyBackupFails) {
  std::ofstream(Path("empty.json"), std::ios::binary)
      << R"({"format": "zentrel-settings-backup", "version": 1, "devices": []})";
  const CliResult result = Cli({"restore", Path("empty.json"), "--seconds", "0"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "holds no devices")) << result.err;
  EXPECT_TRUE(NothingSent());
}

#ifndef _WIN32
// Results a script cannot have read are a failure: a full disk behind
// standard output ends the run with status 1 and the cause.
TEST_F(CliBackupSafetyTest, OutputThatCouldNotBeWrittenIsAFailure) {
  // CSV, JSON, a read from one device and the help text each have to notice the failed write.
  const std::vector<std::vector<std::string>> commands = {
      {"inventory", "--seconds", "0", "--csv"},
      {"scan", "--seconds", "0", "--json"},
      {"tx", "get", kTxIp, "--json"},
      {"--help"},
  };
  for (const std::vector<std::string>& command : commands) {
    // The line goes through the shell because standard output must be a device file, whereas
    // RunCli connects it to a pipe. The single quotes keep an argument with spaces in one piece.
    std::string line = ZENTREL_CLI_PATH;
    for (const std::string& arg : LinkArguments()) line += " '" + arg + "'";
    for (const std::string& arg : command) line += " '" + arg + "'";
    // Writes to /dev/full fail with "no space left". Standard error goes to a real file, so the
    // cause can still be read; each command overwrites the one before.
    line += " > /dev/full 2> '" + Path("err.txt") + "'";
    const int status = std::system(line.c_str());
    // system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only after
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(status)) << line;
    EXPECT_EQ(WEXITSTATUS(status), 1) << command[0];
    EXPECT_TRUE(Contains(Read("err.txt"), "cannot write the output: No space left on device"))
        << command[0] << ": " << Read("err.txt");
  }
}
#endif

}  // namespace
}  // namespace zentrel::cli::test
