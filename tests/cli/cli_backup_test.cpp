// backup and restore through zentrel-cli against simulated devices: changed
// devices get their settings back, a replacement unit takes a saved
// device's, a dry run writes nothing, and damaged or hostile files are
// refused before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_sim_fixture.h"
#include "commands/common_commands.h"

namespace zentrel::cli::test {
namespace {

// An empty part counts as contained, since find returns 0 for it, so a check made with this helper
// is only as strict as the text passed in.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The write codes of the command set: the common ones, and the
// device-specific ones of each kind (the same numbers read on the other).
bool IsWrite(uint32_t code, bool transmitter) {
  // The same number can be a write on one kind and a read on the other: 263 is a write on a
  // transmitter, yet on a receiver it falls through to false. A code that is not listed counts as
  // a read, so a new write command has to be added here, or the tests that expect no writes will
  // pass without noticing it.
  switch (code) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 9:
    case 11:
    case 29:
      return true;
    case 257:
      return true;
    case 261:
    case 263:
      return transmitter;
    case 265:
      return !transmitter;
    default:
      return false;
  }
}

// Takes the request log of a single device, and transmitter must match that device's kind, or
// codes such as 261 and 265 are judged the wrong way round. An empty log gives false.
bool AnyWrite(const std::vector<uint32_t>& codes, bool transmitter) {
  return std::any_of(codes.begin(), codes.end(),
                     [&](uint32_t code) { return IsWrite(code, transmitter); });
}

// TX-01 at .1, RX-01 at .2, RX-02 at .3.
class CliBackupTest : public CliSimTest {
 protected:
  // One transmitter and two receivers, with addresses counting up from base. The order matters:
  // the tests address devices by index, with 0 the transmitter and 1 and 2 the receivers, and Ip()
  // derives the address from that same index.
  std::vector<sim::DeviceState> Devices() const override {
    const uint8_t base[4] = {127, 0, 1, 1};
    return sim::MakeDeviceSet(1, 2, base);
  }
  void SetUp() override {
    CliSimTest::SetUp();
    // The process id and the test name keep tests that run at the same time in separate processes
    // from writing to each other's files.
    directory_ = std::filesystem::temp_directory_path() /
                 ("zentrel-cli-backup-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    CliSimTest::TearDown();
  }
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }
  // Returns the full path, ready to pass to the client. The temporary stream is destroyed at the
  // end of its statement, so the file is flushed and closed before the path is handed out. Binary
  // mode keeps the bytes exactly as given, and an existing file of that name is replaced.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  // A file that cannot be opened reads as an empty text, which then shows up as a JSON parse error
  // in the tests that parse the result.
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Saves the devices as they are now to site.json and returns its text. Most callers ignore the
  // text and pass the file to restore later, so the name has to stay the same here and there. The
  // exit code is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value; a test therefore goes on after a failed backup.
  std::string Backup() {
    const CliResult result = Cli({"backup", "--output", Path("site.json"), "--seconds", "1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Read("site.json");
  }
  // Empties the request logs but leaves the device settings alone. Called after a test has changed
  // devices through the client, so that Codes() afterwards shows just what the command under test
  // sent.
  void ClearAll() {
    for (int i = 0; i < Sim().DeviceCount(); ++i) Sim().ClearRequests(i);
  }
  static std::string Ip(int index) { return "127.0.1." + std::to_string(index + 1); }
  // The length is bounded at 32 because a name that fills the whole field has no terminating zero
  // to stop at.
  static std::string Name(const sim::DeviceState& state) {
    return std::string(reinterpret_cast<const char*>(state.record.deviceName),
                       strnlen(reinterpret_cast<const char*>(state.record.deviceName), 32));
  }

  std::filesystem::path directory_;
};

TEST_F(CliBackupTest, BackupHoldsEveryDeviceWithItsSettingsAndIdentity) {
  // Changed in the simulator directly, so that the file must show a value read from the device and
  // not a default.
  Sim().ModifyState(1, [](sim::DeviceState& state) { state.groupId = 42; });
  const nlohmann::json file = nlohmann::json::parse(Backup());
  EXPECT_EQ(file["format"], "zentrel-settings-backup");
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["created"].get<std::string>().size(), 20u);  // 2026-12-17T09:40:00Z
  // This has to be an ASSERT: the lines below index into the list, and reading past the end of a
  // constant JSON array is undefined.
  ASSERT_EQ(file["devices"].size(), 3u);
  const nlohmann::json& rx = file["devices"][1];
  EXPECT_EQ(rx["kind"], "rx");
  EXPECT_EQ(rx["name"], "RX-01");
  EXPECT_EQ(rx["ip"], Ip(1));
  EXPECT_EQ(rx["mac"], "02527F000102");
  EXPECT_EQ(rx["versions"]["rx"], "RX 2.4.1");
  // Settings are stored as text, numbers included. A JSON string never equals a JSON number, so
  // this also checks the type, which restore insists on when it reads the file.
  EXPECT_EQ(rx["settings"]["group"], "42");
  EXPECT_EQ(rx["settings"]["osd"], "auto");
  EXPECT_EQ(file["devices"][0]["settings"]["fhd-bitrate"], "20000");

  // Only the listed devices; an address that is not found fails the run.
  const CliResult some =
      Cli({"backup", "--output", Path("one.json"), "--seconds", "1", Ip(2), "127.0.1.99"});
  // The run fails because of the one missing address, but the file is still written with the
  // device that did answer.
  EXPECT_EQ(some.exitCode, 1);
  EXPECT_TRUE(Contains(some.err, "127.0.1.99: no answer")) << some.err;
  const nlohmann::json one = nlohmann::json::parse(Read("one.json"));
  ASSERT_EQ(one["devices"].size(), 1u);
  EXPECT_EQ(one["devices"][0]["ip"], Ip(2));
}

TEST_F(CliBackupTest, RestoreGivesChangedDevicesTheirSettingsBackAndTouchesNoOther) {
  Backup();
  ASSERT_EQ(Cli({"rx", "set", Ip(1), "group=7", "name=Moved", "osd=off"}).exitCode, 0);
  ASSERT_EQ(Cli({"tx", "set", Ip(0), "hd-bitrate=5000", "dhcp=off"}).exitCode, 0);
  // Without this the writes of the two set commands above would be counted among those of the
  // restore, and the comparison of write codes below would fail.
  ClearAll();

  const CliResult result = Cli({"restore", Path("site.json"), "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(
      Contains(result.out, Ip(1) + " (rx Moved): restored: group: 7 -> 0, name: Moved -> RX-01"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "hd-bitrate: 5000 -> 8000")) << result.out;
  // DHCP moves a device: not without --network.
  EXPECT_FALSE(Contains(result.out, "dhcp")) << result.out;
  // A line per device that differed, and the summary: the unchanged
  // receiver is only counted.
  EXPECT_FALSE(Contains(result.out, Ip(2))) << result.out;
  // TX-01 and RX-01 were changed and RX-02 was not, which makes 2 and 1. The transmitter counts as
  // restored although its DHCP setting still differs from the file.
  EXPECT_TRUE(Contains(result.out, "\n3 devices: 2 restored, 1 already matched\n")) << result.out;

  const sim::DeviceState rx = Sim().State(1);
  EXPECT_EQ(rx.groupId, 0);
  EXPECT_EQ(rx.osdMode, 0);
  EXPECT_EQ(Name(rx), "RX-01");
  EXPECT_EQ(Sim().State(0).bitrate[1], 8000);
  // Still the value set above: the skipped setting must not be written silently either.
  EXPECT_EQ(Sim().State(0).dhcp, 0);
  // The unchanged receiver was only read.
  EXPECT_FALSE(AnyWrite(Codes(2), false));
  // The changed one got its writes in the page's Update order: screen/
  // baud/group first, the name, then the OSD mode.
  std::vector<uint32_t> writes;
  // The log also holds the reads that restore makes, so these are filtered out first. Comparing
  // the whole list then checks the order and also that each write was sent once, with nothing
  // extra: 5 for the group, 29 for the name, 265 for the OSD mode.
  for (uint32_t code : Codes(1)) {
    if (IsWrite(code, false)) writes.push_back(code);
  }
  EXPECT_EQ(writes, std::vector<uint32_t>({5, 29, 265}));

  // With --network the DHCP setting comes back too.
  const CliResult network = Cli({"restore", Path("site.json"), "--seconds", "1", "--network"});
  // The first restore has already put everything else back, so DHCP is the one difference left for
  // this run.
  EXPECT_EQ(network.exitCode, 0) << network.out;
  EXPECT_TRUE(Contains(network.out, "dhcp: off -> on")) << network.out;
  EXPECT_EQ(Sim().State(0).dhcp, 1);
}

TEST_F(CliBackupTest, DryRunShowsTheDifferencesAndWritesNothing) {
  Backup();
  ASSERT_EQ(Cli({"rx", "set", Ip(2), "group=9"}).exitCode, 0);
  ClearAll();
  const CliResult result = Cli({"restore", Path("site.json"), "--seconds", "1", "--dry-run"});
  // Differences found by a dry run are not an error, so the exit code stays 0.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Only the device that differs, then the counts.
  EXPECT_EQ(result.out, Ip(2) +
                            " (rx RX-02): group: 9 -> 0\n"
                            "dry run: 1 of 3 devices differ, 2 match; nothing was written\n");
  // Device 0 is the transmitter, so i == 0 selects the right set of write codes for each log.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(AnyWrite(Codes(i), i == 0)) << i;
  EXPECT_EQ(Sim().State(2).groupId, 9);
}

TEST_F(CliBackupTest, ASavedDeviceAppliedToAReplacementUnit) {
  // Values that differ from what RX-02 starts with, so that finding them there later proves that
  // they came from the saved RX-01. The backup has to follow this change.
  ASSERT_EQ(Cli({"rx", "set", Ip(1), "group=31", "osd=on", "name=Lobby"}).exitCode, 0);
  Backup();
  // The MAC address of RX-02 itself, ending in 03, while the saved device's ends in 02. The
  // restore below names the saved one with colons, though the file and the output write it
  // without.
  const uint8_t before[6] = {0x02, 0x52, 0x7F, 0x00, 0x01, 0x03};
  // RX-02 stands in for the saved RX-01 ("Lobby").
  const CliResult result = Cli({"restore", Path("site.json"), "--seconds", "1", "--from",
                                "02:52:7F:00:01:02", "--to", Ip(2)});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, Ip(2) + " (rx RX-02) (replacing saved rx Lobby (" + Ip(1) +
                                       ", 02527F000102)): restored"))
      << result.out;
  // The other two devices in the file play no part when one saved device is applied to one unit,
  // so they are not counted as matching.
  EXPECT_TRUE(Contains(result.out, "1 device: 1 restored, 0 already matched\n")) << result.out;
  const sim::DeviceState replacement = Sim().State(2);
  EXPECT_EQ(replacement.groupId, 31);
  EXPECT_EQ(replacement.osdMode, 1);
  EXPECT_EQ(Name(replacement), "Lobby");
  // It keeps its own MAC address: two units with one would clash.
  EXPECT_EQ(std::memcmp(replacement.macAddress, before, 6), 0);
}

TEST_F(CliBackupTest, ADeviceThatIsMissingFailsAndTheOthersAreRestored) {
  nlohmann::json file = nlohmann::json::parse(Backup());
  // A copy of RX-02's entry with a MAC address and an IP address that no simulated device has. It
  // keeps the name, which is why the summary below speaks of RX-02 although the real RX-02 is
  // present and matches.
  nlohmann::json gone = file["devices"][2];
  gone["mac"] = "02527F0001FF";
  gone["ip"] = "127.0.1.50";
  file["devices"].push_back(gone);
  const std::string path = Write("more.json", file.dump());
  ASSERT_EQ(Cli({"rx", "set", Ip(1), "group=3"}).exitCode, 0);
  const CliResult result = Cli({"restore", path, "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, "no receiver with MAC address 02527F0001FF was found"))
      << result.out;
  // The failure is named by name, address and MAC address.
  EXPECT_TRUE(Contains(result.out,
                       "4 devices: 1 restored, 2 already matched, 1 failed: saved rx RX-02 "
                       "(127.0.1.50, 02527F0001FF)\n"))
      << result.out;
  EXPECT_EQ(Sim().State(1).groupId, 0);
}

// Found at its saved address but silent: said as silence, not as missing.
TEST_F(CliBackupTest, ASilentDeviceAtItsSavedAddressIsReportedAsSilent) {
  // The backup comes before the fault is set, since it has to read this device. Dropping 1000
  // requests is meant to outlast the run, so the device stays silent throughout.
  Backup();
  sim::Faults silent;
  silent.dropRequests = 1000;
  Sim().SetFaults(1, silent);
  const CliResult result = Cli({"restore", Path("site.json"), "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, Ip(1) + " (rx RX-01): did not answer\n")) << result.out;
  // These words belong to the message for a device that is missing altogether, as in the test
  // before this one.
  EXPECT_FALSE(Contains(result.out, "was found")) << result.out;
  EXPECT_TRUE(Contains(result.out, "1 failed: " + Ip(1) + " (rx RX-01)\n")) << result.out;
}

// A read the device answered with a failure is said as such, never as
// silence: the device is there and can be looked at.
TEST_F(CliBackupTest, AFailureTheDeviceReportedIsNotWordedAsNoAnswer) {
  Backup();
  sim::Faults failing;
  // Just this one read fails and the others are answered, yet the device is reported as failed as
  // a whole: a partial readout is not enough to restore from.
  failing.failStatusCodes = {kCodeGetIpSetup};
  Sim().SetFaults(1, failing);
  const CliResult result = Cli({"restore", Path("site.json"), "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out,
                       Ip(1) + " (rx RX-01): could not be read completely: reading the IP setup "
                               "(the device reported a failure)\n"))
      << result.out;
  EXPECT_FALSE(Contains(result.out, "no answer")) << result.out;
}

// Two saved devices with one MAC address cannot be told apart: those two
// are left alone, the rest of the file is restored.
TEST_F(CliBackupTest, ADuplicateMacLeavesOnlyThoseDevicesAlone) {
  nlohmann::json file = nlohmann::json::parse(Backup());
  // Same MAC address, different IP address. The entry of the real RX-01 is affected as well,
  // because either of the two could be the right one.
  nlohmann::json twin = file["devices"][1];
  twin["ip"] = "127.0.1.60";
  file["devices"].push_back(twin);
  const std::string path = Write("twins.json", file.dump());
  ASSERT_EQ(Cli({"rx", "set", Ip(1), "group=3"}).exitCode, 0);
  ASSERT_EQ(Cli({"rx", "set", Ip(2), "group=4"}).exitCode, 0);
  const CliResult result = Cli({"restore", path, "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, "MAC address 02527F000102 is saved for 2 devices in the file"))
      << result.out;
  // A restore would have brought the group back to 0, as it does for RX-02 below, so the 3 shows
  // that nothing was written.
  EXPECT_EQ(Sim().State(1).groupId, 3);  // left alone
  EXPECT_EQ(Sim().State(2).groupId, 0);  // restored
}

// With addresses given only those devices are asked and read.
TEST_F(CliBackupTest, AddressesGivenAreTheOnlyDevicesRead) {
  Backup();
  ASSERT_EQ(Cli({"rx", "set", Ip(2), "group=9"}).exitCode, 0);
  ClearAll();
  // No search time is given here, unlike in the other restores, because the address itself says
  // which device to ask.
  const CliResult restore = Cli({"restore", Path("site.json"), Ip(2)});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(Sim().State(2).groupId, 0);
  EXPECT_TRUE(Codes(0).empty());
  EXPECT_TRUE(Codes(1).empty());

  const CliResult backup = Cli({"backup", "--output", Path("part.json"), Ip(0)});
  EXPECT_EQ(backup.exitCode, 0) << backup.err;
  // The log of device 1 has not been cleared since before the restore, so this covers both
  // commands.
  EXPECT_TRUE(Codes(1).empty());
  const nlohmann::json part = nlohmann::json::parse(Read("part.json"));
  ASSERT_EQ(part["devices"].size(), 1u);
  EXPECT_EQ(part["devices"][0]["kind"], "tx");
}

TEST_F(CliBackupTest, DamagedAndHostileFilesAreRefusedBeforeAnythingIsSent) {
  // A good file to damage, made by hand so that making it sends nothing.
  nlohmann::json good = {{"format", "zentrel-settings-backup"},
                         {"version", 1},
                         {"created", "2026-12-17T09:00:00Z"},
                         {"devices",
                          {{{"kind", "rx"},
                            {"name", "RX-01"},
                            {"ip", "127.0.1.2"},
                            {"mac", "02527F000102"},
                            {"versions", {{"rx", "RX 2.4.1"}}},
                            {"settings", {{"group", "5"}, {"osd", "on"}, {"name", "RX-01"}}}}}}};
  // Each case works on its own copy of the good file, so it carries a single fault and the
  // expected message can come from that fault alone.
  auto changed = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json copy = good;
    change(copy);
    return copy.dump();
  };
  const std::string text = good.dump(2);
  // The name labels a failed check; the message is a part of the error text that has to appear,
  // not the whole of it.
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  // The cases go from text that does not parse, through wrong top-level keys, to single settings
  // and devices. A group of 5 is refused as a number although "5" is accepted as text. The huge
  // name is 1 << 20 characters, the 1048576 bytes its message reports.
  const std::vector<Case> cases = {
      {"not JSON", "hello", "not complete JSON"},
      {"truncated", text.substr(0, text.size() / 2), "not complete JSON"},
      {"empty", "", "not complete JSON"},
      {"another JSON file", R"({"tx": [], "rx": []})", "does not say \"format\""},
      {"unknown version", changed([](auto& j) { j["version"] = 2; }), "format version 2"},
      {"version as text", changed([](auto& j) { j["version"] = "1"; }), "no format version"},
      {"group as a number", changed([](auto& j) { j["devices"][0]["settings"]["group"] = 5; }),
       "'group' must be a text"},
      {"group out of range",
       changed([](auto& j) { j["devices"][0]["settings"]["group"] = "70000"; }),
       "invalid value '70000' for 'group'"},
      {"osd unknown word", changed([](auto& j) { j["devices"][0]["settings"]["osd"] = "maybe"; }),
       "invalid value 'maybe' for 'osd'"},
      {"tx key on a receiver",
       changed([](auto& j) { j["devices"][0]["settings"]["hd-bitrate"] = "1"; }),
       "unknown setting 'hd-bitrate' for a receiver"},
      {"unknown top key", changed([](auto& j) { j["script"] = "x"; }), "unknown key 'script'"},
      {"unknown device key", changed([](auto& j) { j["devices"][0]["owner"] = "x"; }),
       "device 1: unknown key 'owner'"},
      {"devices not a list", changed([](auto& j) { j["devices"] = "all"; }), "no list of devices"},
      {"device not an object", changed([](auto& j) { j["devices"][0] = 7; }), "must be an object"},
      {"bad kind", changed([](auto& j) { j["devices"][0]["kind"] = "router"; }),
       "neither tx nor rx"},
      {"bad mac", changed([](auto& j) { j["devices"][0]["mac"] = "xyz"; }),
       "not 12 hexadecimal digits"},
      {"huge name",
       changed([](auto& j) { j["devices"][0]["settings"]["name"] = std::string(1 << 20, 'A'); }),
       "'name' is too long (1048576 bytes)"},
      {"name too long for a device",
       changed([](auto& j) { j["devices"][0]["settings"]["name"] = std::string(40, 'A'); }),
       "for 'name'"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
      {"nesting inside a device",
       changed([](auto& j) { j["devices"][0]["versions"]["rx"] = {{{{{{{{{1}}}}}}}}}; }),
       "nests deeper"},
      {"half an IP setup", changed([](auto& j) { j["devices"][0]["settings"]["ip"] = "10.0.0.1"; }),
       "must be saved together"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.json", c.content);
    const CliResult result = Cli({"restore", path, "--seconds", "1"});
    // Exit code 2 stands for input that is refused up front; a device that fails during a restore
    // gives 1, as in the tests above.
    EXPECT_EQ(result.exitCode, 2) << c.name << ": " << result.err;
    EXPECT_TRUE(Contains(result.err, c.message)) << c.name << ": " << result.err;
    EXPECT_LT(result.err.size(), 1000u) << c.name;  // a huge value is not echoed
    EXPECT_EQ(result.out, "") << c.name;
  }
  // Options checked against the file, and files that are not files.
  const std::string path = Write("good.json", text);
  // The first six use the valid file, so the refusal must come from the options. 02527F0001EE is
  // well formed but not in the file, which sets it apart from the unreadable "nonsense".
  const std::vector<std::pair<std::vector<std::string>, std::string>> options = {
      {{"restore", path, "--from", "02527F000102"}, "--from and --to go together"},
      {{"restore", path, "--from", "02527F0001EE", "--to", "127.0.1.3"},
       "no device with MAC address"},
      {{"restore", path, "--from", "nonsense", "--to", "127.0.1.3"}, "for --from"},
      {{"restore", path, "--from", "02527F000102", "--to", "1.2.3"}, "for --to"},
      {{"restore", path, "127.0.1.9"}, "no device with the address 127.0.1.9 is saved"},
      {{"restore", Path("missing.json")}, "cannot open"},
      {{"restore", directory_.string()}, "not a regular file"},
  };
  for (const auto& [args, message] : options) {
    const CliResult result = Cli(args);
    EXPECT_EQ(result.exitCode, 2) << message << ": " << result.err;
    EXPECT_TRUE(Contains(result.err, message)) << message << ": " << result.err;
  }
  // Checked once for both loops. This is also why the test never calls Backup(), whose requests
  // would make it fail.
  EXPECT_TRUE(NothingSent());
}

}  // namespace
}  // namespace zentrel::cli::test
