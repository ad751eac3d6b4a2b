// Backup files on disk: what is refused before it is read, and that a
// written file replaces an earlier one whole or not at all.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/backup_file.h"
#include "devices/utc_time.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;

// Checks CanWriteBackupFile, WriteBackupFile and ReadBackupFile against real files in a temporary
// directory that SetUp makes and TearDown removes. A write goes to a file with .partial added to
// its name, which then takes the place of the target; the tests look for leftovers under that name
// after success and after failure. Refused files are checked for the reason given and for an
// unchanged result object. The last test covers the time text that backups carry.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("zentrel-backup-file-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The seed can repeat between runs, so a directory left by an aborted run may have the same
    // name and is removed first.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }
  std::string Put(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static SavedNetwork Network(const std::string& created) {
    SavedNetwork network;
    network.created = created;
    network.warnings = {"127.0.1.9: no answer to the query for its kind; not saved"};
    return network;
  }

  fs::path directory_;
};

TEST_F(BackupFileTest, AWrittenFileReadsBackAndReplacesTheOldOneWhole) {
  Put("site.json", "an earlier backup");
  std::string error;
  ASSERT_TRUE(CanWriteBackupFile(Path("site.json"), &error)) << error;
  EXPECT_FALSE(fs::exists(Path("site.json.partial")));  // the probe is gone
  ASSERT_TRUE(WriteBackupFile(Path("site.json"), Network("2026-12-17T09:40:00Z"), &error)) << error;
  EXPECT_FALSE(fs::exists(Path("site.json.partial")));
  SavedNetwork read;
  // The earlier text is not JSON, so a successful read also shows that it has been replaced.
  ASSERT_TRUE(ReadBackupFile(Path("site.json"), &read, &error)) << error;
  EXPECT_EQ(read.created, "2026-12-17T09:40:00Z");
  EXPECT_EQ(read.warnings, Network("").warnings);
}

TEST_F(BackupFileTest, AFileThatCannotBeWrittenLeavesTheOldOneAsItWas) {
  std::string error;
  const std::string nowhere = Path("no-such-folder/site.json");
  EXPECT_FALSE(CanWriteBackupFile(nowhere, &error));
  // rfind with position 0 tests for a prefix; the system's own reason follows it and differs by
  // platform.
  EXPECT_EQ(error.rfind("cannot write " + nowhere + ": ", 0), 0u) << error;
  EXPECT_FALSE(WriteBackupFile(nowhere, Network("x"), &error));
  EXPECT_EQ(error.rfind("cannot write " + nowhere + ": ", 0), 0u) << error;

  // A folder where the file should be: the rename fails, the folder stays
  // and no temporary file is left behind.
  fs::create_directories(Path("taken/inside"));
  // The parent folder exists, so this failure comes later than the one above: the temporary file
  // has been written and must be removed again.
  EXPECT_FALSE(WriteBackupFile(Path("taken"), Network("x"), &error));
  EXPECT_EQ(error.rfind("cannot write " + Path("taken"), 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(Path("taken/inside")));
  EXPECT_FALSE(fs::exists(Path("taken.partial")));
}

TEST_F(BackupFileTest, WhatIsNotABackupIsRefusedWithItsReason) {
  fs::create_directories(Path("folder"));
  const std::string tooLarge = Path("large.json");
  std::ofstream(tooLarge, std::ios::binary).close();
  // Grows the empty file to one byte over the limit, the smallest size refused, without writing
  // any contents.
  fs::resize_file(tooLarge, kBackupMaxBytes + 1);
  struct Case {
    std::string path;
    std::string message;
  };
  // Put creates its files while this array is built. other.json has the right format name but
  // version 9; cut.json ends inside a string and is not valid JSON.
  const Case cases[] = {
      {Path("missing.json"), "cannot open " + Path("missing.json")},
      {Path("folder"), Path("folder") + " is not a regular file"},
      {tooLarge, tooLarge + ": the file is too large for a backup"},
      {Put("other.json", R"({"format": "zentrel-settings-backup", "version": 9, "devices": []})"),
       Path("other.json") + ": the file has format version 9"},
      {Put("cut.json", R"({"format": "zentrel-settings-ba)"),
       Path("cut.json") + ": the file is not a backup"},
  };
  for (const Case& c : cases) {
    SavedNetwork network;
    network.created = "untouched";
    std::string error;
    EXPECT_FALSE(ReadBackupFile(c.path, &network, &error)) << c.path;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_EQ(network.created, "untouched");
  }
}

#ifndef _WIN32
// A FIFO would block the reader until someone writes to it.
TEST_F(BackupFileTest, AFifoIsRefusedWithoutOpeningIt) {
  const std::string fifo = Path("fifo.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SavedNetwork network;
  std::string error;
  // If the FIFO were opened for reading, this test would hang rather than fail.
  EXPECT_FALSE(ReadBackupFile(fifo, &network, &error));
  EXPECT_EQ(error, fifo + " is not a regular file");
}
#endif

TEST(UtcTime, SecondsInTheBackupsForm) {
  using namespace std::chrono;
  const sys_days day = year{2026} / December / 17;
  // The 999 milliseconds are cut off, not rounded up to 09:40:01.
  EXPECT_EQ(UtcTimeText(day + hours{9} + minutes{40} + milliseconds{999}), "2026-12-17T09:40:00Z");
  EXPECT_EQ(UtcTimeText(sys_days{year{2000} / January / 1} - seconds{1}), "1999-12-31T23:59:59Z");
  // 10 characters of date, the T, 8 of time and the Z make 20; the current time itself cannot be
  // known here.
  EXPECT_EQ(UtcNow().size(), 20u);
}

}  // namespace
}  // namespace zentrel
