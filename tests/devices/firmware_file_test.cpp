// Loading firmware files: limits, refusals and content, without blocking on
// anything that is not a regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "upgrade/firmware_file.h"

namespace zentrel {
namespace {

// Loads files made in a temporary directory with LoadFirmwareFile and checks the problem code, the
// image and the message. The second argument says whether an empty file is accepted; the reason
// the load fills in is handed to FirmwareFileMessage, which builds the text with the name it is
// given. An image gives its bytes through Data() and Size() and can be moved. SetUp names the
// directory after the process and the test, so parallel runs do not share files.
class FirmwareFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("zentrel-devices-fw-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string PathOf(const std::string& name) const { return (directory_ / name).string(); }

  std::filesystem::path directory_;
};

TEST_F(FirmwareFileTest, TheImageHoldsTheFileByteForByte) {
  std::string content;
  // The step 7 is odd, so every run of 256 bytes holds all byte values, zero and line ends
  // included. content[1] is 1 * 7 + 3 = 10, a line feed, which text mode could change.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7 + 3);
  std::ofstream(PathOf("fw.pkg"), std::ios::binary) << content;
  FirmwareImage image;
  std::string reason;
  ASSERT_EQ(LoadFirmwareFile(PathOf("fw.pkg"), false, &image, &reason), FirmwareFileProblem::None);
  // Stops the test on a wrong size, since the next line reads 20000 bytes from the pointer.
  ASSERT_EQ(image.Size(), 20000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Data()), 20000), content);

  // Moving keeps the bytes; the moved-from image is empty.
  FirmwareImage moved = std::move(image);
  EXPECT_EQ(moved.Size(), 20000);
  EXPECT_EQ(moved.Data()[1], static_cast<uint8_t>(content[1]));
  EXPECT_EQ(image.Size(), 0);
}

TEST_F(FirmwareFileTest, AnEmptyFileIsAnEmptyImageOnlyWhereAllowed) {
  std::ofstream(PathOf("empty.bin"), std::ios::binary).flush();
  FirmwareImage image;
  std::string reason;
  EXPECT_EQ(LoadFirmwareFile(PathOf("empty.bin"), false, &image, &reason),
            FirmwareFileProblem::Empty);
  EXPECT_EQ(FirmwareFileMessage(FirmwareFileProblem::Empty, "e.bin", reason),
            "firmware file 'e.bin' is empty");
  ASSERT_EQ(LoadFirmwareFile(PathOf("empty.bin"), true, &image, &reason),
            FirmwareFileProblem::None);
  EXPECT_EQ(image.Size(), 0);
  // An empty image still has a pointer, so emptiness must be told by Size().
  EXPECT_NE(image.Data(), nullptr);
}

// A FIFO is refused before it is opened: opening one would wait for a writer.
TEST_F(FirmwareFileTest, FifoDirectoryAndMissingFileAreRefusedAtOnce) {
  FirmwareImage image;
  std::string reason;
#ifndef _WIN32  // no FIFOs in the file system there
  ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
  // Empty files are allowed in these calls, so a size of 0 cannot be the cause of the refusal.
  EXPECT_EQ(LoadFirmwareFile(PathOf("pipe"), true, &image, &reason),
            FirmwareFileProblem::NotRegular);
#endif
  EXPECT_EQ(LoadFirmwareFile(directory_.string(), true, &image, &reason),
            FirmwareFileProblem::NotRegular);
  EXPECT_EQ(FirmwareFileMessage(FirmwareFileProblem::NotRegular, "p", ""),
            "firmware file 'p' is not a regular file");
  EXPECT_EQ(LoadFirmwareFile(PathOf("missing.pkg"), true, &image, &reason),
            FirmwareFileProblem::CannotOpen);
  // The part after the colon is the reason the load filled in, here the system's text for a
  // missing file.
  EXPECT_EQ(FirmwareFileMessage(FirmwareFileProblem::CannotOpen, "missing.pkg", reason),
            "cannot open firmware file 'missing.pkg': No such file or directory");
}

TEST_F(FirmwareFileTest, TwoGibibytesOrMoreAreRefusedWithoutReadingThem) {
  // 2147483648 is 2^31, one more than a 32-bit int holds. 5000000000 is above 2^32: cut to 32 bits
  // it would be 705032704 and look small enough.
  for (const long long size : {2147483648LL, 5000000000LL}) {
    const std::string path = PathOf("huge.pkg");
    { std::ofstream(path, std::ios::binary).flush(); }
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
    FirmwareImage image;
    std::string reason;
    EXPECT_EQ(LoadFirmwareFile(path, true, &image, &reason), FirmwareFileProblem::TooLarge);
    EXPECT_EQ(image.Size(), 0);
  }
  // The largest size the upload can carry is loaded (sparse: no blocks are
  // read until used) and mapped, not copied.
  const std::string path = PathOf("largest.pkg");
  { std::ofstream(path, std::ios::binary).flush(); }
  std::filesystem::resize_file(path, static_cast<uintmax_t>(kLargestImage));
  FirmwareImage image;
  std::string reason;
  ASSERT_EQ(LoadFirmwareFile(path, false, &image, &reason), FirmwareFileProblem::None);
  EXPECT_EQ(image.Size(), kLargestImage);
  // Reads at the last valid index; the bytes that resize_file added read as 0.
  EXPECT_EQ(image.Data()[kLargestImage - 1], 0);
}

}  // namespace
}  // namespace zentrel
