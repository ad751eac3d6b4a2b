// Firmware upgrades through zentrel-cli against simulated devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_sim_fixture.h"

namespace zentrel::cli::test {
namespace {

// Gives each test its own scratch directory beside the running simulator. Simulated type values
// seen in these tests are 0 for receiver firmware, 1 for transmitter firmware and 2 for encoder
// firmware.
class CliUpgradeTest : public CliSimTest {
 protected:
  sim::SimConfig Config() const override {
    sim::SimConfig config = CliSimTest::Config();
    // Long enough that the display samples the installing phase.
    config.installMs = 1500;
    return config;
  }

  void SetUp() override {
    CliSimTest::SetUp();
    // The process id separates concurrent runs and the test name separates tests within one run,
    // so no test sees another's image files.
    directory_ = std::filesystem::temp_directory_path() /
                 ("zentrel-cli-upgrade-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    CliSimTest::TearDown();
  }

  std::string ImageFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (directory_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child process opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Without i / 251 the pattern would repeat every 256 bytes, and 8192-byte chunks would all
    // look alike. With it, byte 0 is seed and byte 8192 is seed + 32, so a swapped or repeated
    // chunk changes the received image.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + i / 251);
    return bytes;
  }

  std::filesystem::path directory_;
};

TEST_F(CliUpgradeTest, ReceiverUpgradeSucceedsWithProgress) {
  const std::vector<uint8_t> image = Pattern(20000, 5);
  // Progress off a terminal only when asked for.
  const CliResult result = Cli({"--progress", "rx", "upgrade", kRxIp, ImageFile("rx.pkg", image)});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Firmware Upgrade Is Success!\n");
  EXPECT_EQ(Sim().ReceivedImage(1), image);
  const auto chunks = Sim().ReceivedChunks(1);
  // 20000 bytes are cut into 8192 + 8192 + 3616, hence three chunks at positions 0, 8192 and
  // 16384. Each one repeats the total size.
  ASSERT_EQ(chunks.size(), 3u);
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, 0);
    EXPECT_EQ(chunks[i].size, 20000u);
    EXPECT_EQ(chunks[i].position, 8192u * i);
  }
  EXPECT_NE(result.err.find("/20000 bytes"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("uploaded 20000/20000 bytes, installing"), std::string::npos)
      << result.err;
}

TEST_F(CliUpgradeTest, TransmitterFirmwareOrEncoderFirmware) {
  // One byte more than a full chunk, so the second chunk must carry exactly one byte.
  const std::vector<uint8_t> txImage = Pattern(8193, 1);
  const CliResult tx = Cli({"tx", "upgrade", kTxIp, ImageFile("tx.pkg", txImage)});
  ASSERT_EQ(tx.exitCode, 0) << tx.err;
  EXPECT_EQ(tx.out, "Firmware Upgrade Is Success!\n");
  auto chunks = Sim().ReceivedChunks(0);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].type, 1);
  EXPECT_EQ(chunks[1].length, 1u);

  const std::vector<uint8_t> encoderImage = Pattern(3000, 9);
  const CliResult encoder =
      Cli({"tx", "upgrade", kTxIp, ImageFile("enc.bin", encoderImage), "--encoder"});
  ASSERT_EQ(encoder.exitCode, 0) << encoder.err;
  chunks = Sim().ReceivedChunks(0);
  ASSERT_FALSE(chunks.empty());
  // Looking at the last chunk works whether or not the list still holds those of the first upload.
  EXPECT_EQ(chunks.back().type, 2);
  EXPECT_EQ(Sim().ReceivedImage(0), encoderImage);

  // The device's new versions show in get.
  const nlohmann::json json = nlohmann::json::parse(Cli({"tx", "get", kTxIp, "--json"}).out);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(json["version"].get<std::string>().rfind("TX build ", 0), 0u) << json.dump();
  EXPECT_EQ(json["encoder_version"].get<std::string>().rfind("ENC build ", 0), 0u) << json.dump();
}

TEST_F(CliUpgradeTest, RefusedChunkEndsWithTheDialogsText) {
  struct Case {
    // Zero-based index of the chunk to refuse: with 2, chunks 0 and 1 are accepted and three
    // upload requests are recorded.
    int chunk;
    int code;
    const char* outcome;
  };
  const Case cases[] = {
      {2, 242, "Wrong Upload Position!"},
      {0, 240, "Invalid Firmware Type!"},
      {1, 241, "Invalid Firmware Size!"},
      {0, 243, "Invalid Write Size!"},
      {1, 255, "Target Device Memory Allocation Is Failed!"},
  };
  // 30000 bytes make four chunks, so even a refusal at index 2 leaves one more that must not be
  // sent.
  const std::string file = ImageFile("rx.pkg", Pattern(30000, 2));
  for (const Case& c : cases) {
    sim::Faults refuse;
    refuse.refuseChunk = c.chunk;
    refuse.refuseCode = c.code;
    Sim().SetFaults(1, refuse);
    // The cases share one simulator. The request list is emptied for each, while the status
    // queries are compared with a count taken beforehand.
    Sim().ClearRequests(1);
    const int statusQueriesBefore = Sim().StatusQueries(1);
    const CliResult result = Cli({"rx", "upgrade", kRxIp, file});
    EXPECT_EQ(result.exitCode, 1) << c.outcome;
    EXPECT_EQ(result.out, std::string(c.outcome) + "\n");
    EXPECT_NE(result.err.find("127.0.1.2: the firmware upload failed: " + std::string(c.outcome)),
              std::string::npos)
        << result.err;
    // No chunk after the refused one, and no status query.
    EXPECT_EQ(Codes(1), std::vector<uint32_t>(static_cast<size_t>(c.chunk) + 1, 37)) << c.outcome;
    EXPECT_EQ(Sim().StatusQueries(1), statusQueriesBefore);
  }
}

// The image fits in one chunk and no chunk is refused, so the failure comes from the installation
// phase. The outcome still goes to standard output, with exit code 1.
TEST_F(CliUpgradeTest, FailedInstallationIsAFailure) {
  sim::Faults fail;
  fail.failInstall = 1;
  Sim().SetFaults(0, fail);
  const CliResult result = Cli({"tx", "upgrade", kTxIp, ImageFile("tx.pkg", Pattern(100, 3))});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "Firmware Upgrade Is Failed!\n");
}

// A device that answers "installing" for ever ends the command after the
// install time-out, in words; a time-out that is no number of seconds is
// refused before anything is sent.
TEST_F(CliUpgradeTest, InstallTimeoutEndsAnEndlessInstallation) {
  sim::Faults installing;
  installing.statusForever = 1;
  Sim().SetFaults(1, installing);
  const std::string file = ImageFile("rx.pkg", Pattern(100, 4));
  const CliResult result = Cli({"rx", "upgrade", kRxIp, file, "--install-timeout", "2"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find("may still be installing"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("longer than 2 seconds"), std::string::npos) << result.out;
  // Two or more queries show that the client kept polling instead of giving up at the first
  // "installing" answer.
  EXPECT_GE(Sim().StatusQueries(1), 2);

  Sim().ClearRequests(1);
  // The last value is a number but too large: 2147484 seconds are 2147484000 milliseconds, above
  // the signed 32-bit maximum of 2147483647.
  for (const char* bad : {"0", "-5", "ten", "2147484"}) {
    const CliResult refused = Cli({"rx", "upgrade", kRxIp, file, "--install-timeout", bad});
    EXPECT_EQ(refused.exitCode, 2) << bad;
    EXPECT_NE(refused.err.find("--install-timeout"), std::string::npos) << refused.err;
  }
  EXPECT_TRUE(Codes(1).empty());
}

TEST_F(CliUpgradeTest, UnusableFilesAreRefusedBeforeAnythingIsSent) {
  // The size set below, 2147483648, is one more than a signed 32-bit integer can hold.
  const std::string huge = (directory_ / "huge.pkg").string();
  { std::ofstream(huge, std::ios::binary).flush(); }
  // Sparse: 2 GiB of size without the blocks.
  std::filesystem::resize_file(huge, 2147483648ULL);
  const std::string empty = ImageFile("empty.bin", {});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"rx", "upgrade", kRxIp, huge}, "too large"},
      {{"tx", "upgrade", kTxIp, huge, "--encoder"}, "too large"},
      {{"tx", "upgrade", kTxIp, (directory_ / "missing.pkg").string()}, "missing.pkg"},
      {{"rx", "upgrade", kRxIp, directory_.string()}, "not a regular file"},
      // An empty image is no firmware.
      {{"tx", "upgrade", kTxIp, empty}, "is empty"},
  };
#ifndef _WIN32  // no FIFOs in the file system there
  // Opening a FIFO would wait for a writer for ever.
  const std::string fifo = (directory_ / "pipe.pkg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({{"rx", "upgrade", kRxIp, fifo}, "not a regular file"});
#endif
  for (const Case& c : cases) {
    // The shorter limit ends a client that blocks on the FIFO after 30 seconds instead of the
    // default 120.
    const CliResult result = Cli(c.args, std::chrono::seconds(30));
    // Input refused up front exits with 2, whereas an upgrade that was started and failed exits
    // with 1.
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // Nothing is cleared between the cases, so this one check covers all of them.
  EXPECT_TRUE(NothingSent());
}

}  // namespace
}  // namespace zentrel::cli::test
