/*
 * Checks ReadFirmwareFile against real files in a scratch directory that is made and removed for
 * each test. Success replaces the caller's image with the file's bytes, even when there are none.
 * Failure returns false with a describing error and leaves the image as it was.
 */
#include "cli/firmware_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zentrel::cli {
namespace {

class CliFirmwareFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("zentrel-cli-fw-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string PathOf(const std::string& name) const { return (directory_ / name).string(); }

  std::filesystem::path directory_;
};

TEST_F(CliFirmwareFileTest, ReadsTheWholeFileByteForByte) {
  std::string content;
  // Because 7 is odd, the sequence runs through all 256 byte values, including zero and line-end
  // bytes that a text-mode or string-based read would mishandle.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7 + 3);
  std::ofstream(PathOf("fw.pkg"), std::ios::binary) << content;
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(ReadFirmwareFile(PathOf("fw.pkg"), &image, &error)) << error;
  ASSERT_EQ(image.size(), content.size());
  // The cast matters where char is signed: byte 0x80 would otherwise compare as 128 against -128.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), content.begin(),
                         [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
}

TEST_F(CliFirmwareFileTest, AnEmptyFileIsAnEmptyImage) {
  std::ofstream(PathOf("empty.bin"), std::ios::binary).flush();
  // Starting with three bytes shows that the old content is dropped, not appended to.
  std::vector<uint8_t> image = {1, 2, 3};
  std::string error;
  ASSERT_TRUE(ReadFirmwareFile(PathOf("empty.bin"), &image, &error)) << error;
  EXPECT_TRUE(image.empty());
}

TEST_F(CliFirmwareFileTest, UnreadableFilesAreClearErrors) {
  // This value must survive both failing reads below.
  std::vector<uint8_t> image = {9};
  std::string error;
  EXPECT_FALSE(ReadFirmwareFile(PathOf("missing.pkg"), &image, &error));
  EXPECT_NE(error.find("missing.pkg"), std::string::npos) << error;
  EXPECT_FALSE(ReadFirmwareFile(directory_.string(), &image, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_EQ(image, std::vector<uint8_t>{9});
}

TEST_F(CliFirmwareFileTest, TwoGibibytesOrMoreAreRefusedWithoutReadingThem) {
  // Sparse: the size is there, the blocks are not.
  for (const long long size : {2147483648LL, 5000000000LL}) {
    // The second size needs more than 32 bits: cut to 32 it would be 705032704, which looks
    // acceptable, so the check has to use the full width.
    const std::string path = PathOf("huge.pkg");
    { std::ofstream(path, std::ios::binary).flush(); }
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_FALSE(ReadFirmwareFile(path, &image, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_TRUE(image.empty());
  }
}

}  // namespace
}  // namespace zentrel::cli
