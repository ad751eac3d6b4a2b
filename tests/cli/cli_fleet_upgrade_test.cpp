// Firmware upgrades of several devices at once through zentrel-cli: a list
// of addresses or every device of a kind, with refusing and silent devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_sim_fixture.h"

namespace zentrel::cli::test {
namespace {

// One transmitter at 127.0.1.1 and five receivers at 127.0.1.2 to 127.0.1.6.
class CliFleetUpgradeTest : public CliSimTest {
 protected:
  std::vector<sim::DeviceState> Devices() const override {
    const uint8_t base[4] = {127, 0, 1, 1};
    return sim::MakeDeviceSet(1, 5, base);
  }

  void SetUp() override {
    CliSimTest::SetUp();
    directory_ = std::filesystem::temp_directory_path() /
                 ("zentrel-cli-fleet-upgrade-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    CliSimTest::TearDown();
  }

  std::string ImageFile(const std::vector<uint8_t>& bytes) {
    const std::string path = (directory_ / "fw.pkg").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 253);
    return bytes;
  }

  static std::string Ip(int index) { return "127.0.1." + std::to_string(index + 1); }

  std::filesystem::path directory_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CliFleetUpgradeTest, OneRefusingAndOneSilentLeaveTheOthersGoing) {
  const std::vector<uint8_t> image = Pattern(20000);
  sim::Faults refuse;
  refuse.refuseChunk = 1;
  refuse.refuseCode = 242;
  Sim().SetFaults(2, refuse);
  // It says its kind, then takes every command and answers none.
  sim::Faults silent;
  silent.dropRequests = 1000;
  Sim().SetFaults(3, silent);

  const std::string targets = Ip(1) + "," + Ip(2) + "," + Ip(3) + "," + Ip(4) + "," + Ip(5);
  const CliResult result =
      Cli({"--progress", "rx", "upgrade", targets, ImageFile(image), "--parallel", "3"},
          std::chrono::seconds(240));
  EXPECT_EQ(result.exitCode, 1) << result.err;
  // The outcome per device in the order given, then the summary.
  EXPECT_EQ(result.out,
            Ip(1) + ": Firmware Upgrade Is Success!\n" + Ip(2) + ": Wrong Upload Position!\n" +
                Ip(3) + ": Firmware Upload Is Failed!\n" + Ip(4) +
                ": Firmware Upgrade Is Success!\n" + Ip(5) + ": Firmware Upgrade Is Success!\n" +
                "3 of 5 receivers upgraded; failed: " + Ip(2) + ", " + Ip(3) + "\n");
  for (int index : {1, 4, 5}) EXPECT_EQ(Sim().ReceivedImage(index), image) << index;
  // The refusal ended that upload: no chunk after the refused one.
  EXPECT_EQ(Sim().ReceivedChunks(2).size(), 2u);
  // The silent one got its first chunk five times and nothing after it.
  const auto silentRequests = Sim().Requests(3);
  EXPECT_EQ(silentRequests.size(), 5u);
  // A line per device as it finished, with the running total.
  EXPECT_TRUE(Contains(result.err, "[5/5] ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "(3 succeeded, 2 failed)")) << result.err;
  EXPECT_TRUE(Contains(result.err, Ip(3) + ": Firmware Upload Is Failed!")) << result.err;
  // The transmitter was not touched.
  EXPECT_TRUE(Sim().Requests(0).empty());
}

TEST_F(CliFleetUpgradeTest, AllUpgradesEveryDeviceOfTheKindAScanFinds) {
  const std::vector<uint8_t> image = Pattern(9000);
  const CliResult result =
      Cli({"rx", "upgrade", "all", ImageFile(image), "--seconds", "1", "--parallel", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (int index = 1; index <= 5; ++index) {
    EXPECT_EQ(Sim().ReceivedImage(index), image) << index;
    EXPECT_TRUE(Contains(result.out, Ip(index) + ": Firmware Upgrade Is Success!\n")) << result.out;
  }
  EXPECT_TRUE(Contains(result.out, "5 of 5 receivers upgraded\n")) << result.out;
  EXPECT_TRUE(Sim().ReceivedChunks(0).empty());  // a transmitter is not a receiver

  const CliResult tx =
      Cli({"tx", "upgrade", "all", ImageFile(image), "--seconds", "1", "--encoder"});
  ASSERT_EQ(tx.exitCode, 0) << tx.err;
  const auto chunks = Sim().ReceivedChunks(0);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].type, 2);
  EXPECT_EQ(Sim().ReceivedImage(0), image);
}

// Each device's installation is followed for the install time-out at most:
// one stuck in "installing" ends in words, the other succeeds.
TEST_F(CliFleetUpgradeTest, InstallTimeoutEndsOnlyTheStuckDevice) {
  sim::Faults installing;
  installing.statusForever = 1;
  Sim().SetFaults(1, installing);
  const CliResult result = Cli(
      {"rx", "upgrade", Ip(1) + "," + Ip(2), ImageFile(Pattern(100)), "--install-timeout", "2"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_TRUE(Contains(result.out, Ip(1) + ": No outcome within the install time limit"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, Ip(2) + ": Firmware Upgrade Is Success!")) << result.out;
}

TEST_F(CliFleetUpgradeTest, BadTargetsAndOptionsAreRefusedBeforeAnythingIsSent) {
  const std::string file = ImageFile(Pattern(100));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"rx", "upgrade", Ip(1) + "," + Ip(2) + "," + Ip(1), file}, "listed twice"},
      {{"rx", "upgrade", Ip(1) + ",," + Ip(2), file}, "invalid target ''"},
      {{"rx", "upgrade", Ip(1) + ",", file}, "invalid target ''"},
      {{"rx", "upgrade", Ip(1) + ",300.1.1.1", file}, "invalid target '300.1.1.1'"},
      {{"rx", "upgrade", "ALL", file}, "invalid target 'ALL'"},
      {{"rx", "upgrade", Ip(1) + "," + Ip(2), file, "--parallel", "0"}, "--parallel"},
      {{"rx", "upgrade", Ip(1) + "," + Ip(2), file, "--install-timeout", "0"}, "--install-timeout"},
      {{"tx", "upgrade", "all", (directory_ / "missing.pkg").string()}, "missing.pkg"},
  };
  for (const Case& c : cases) {
    const CliResult result = Cli(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_TRUE(Contains(result.err, c.message)) << c.message << ": " << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(NothingSent());
}

}  // namespace
}  // namespace zentrel::cli::test
