// The server's store: what it keeps across a restart, and the files it
// refuses to use, which it must leave exactly as they were.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/store.h"

namespace zentrel::server {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("zentrel-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / "zentrel.db").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // A database made by another program (or by hand) with sqlite directly.
  static void MakeDatabase(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  fs::path folder_;
  std::string path_;
};

TEST_F(StoreTest, KeepsDevicesEventsPresetsAndTokensAcrossAReopen) {
  {
    std::string error;
    auto store = Store::Open(path_, &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->PutDevice({"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E", "127.0.1.1", "tx",
                                  "Lobby", R"({"group_id":12})", 1700000000000}));
    // A put of the same key replaces the record.
    ASSERT_TRUE(store->PutDevice({"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E", "127.0.1.9", "tx",
                                  "Lobby 2", R"({"group_id":13})", 1700000000500}));
    ASSERT_TRUE(store->PutDevice({"00:1A:2B:3C:4D:5F@127.0.1.2", "00:1A:2B:3C:4D:5F", "127.0.1.2",
                                  "rx", "Screen", "{}", 0}));
    StoredEvent first{0, 1000, "00:1A:2B:3C:4D:5E", "online", "", "", ""};
    StoredEvent second{
        0, 2000, "00:1A:2B:3C:4D:5E", "route", R"({"group_id":12})", R"({"group_id":13})", "panel"};
    ASSERT_TRUE(store->AddEvent(&first));
    ASSERT_TRUE(store->AddEvent(&second));
    EXPECT_GT(second.id, first.id);
    ASSERT_TRUE(
        store->PutPreset({"presentation", R"({"00:1A:2B:3C:4D:5F":"00:1A:2B:3C:4D:5E"})", 3000}));
    ASSERT_TRUE(store->AddToken({"panel", "$argon2id$stand-in", 4000}));
    EXPECT_FALSE(store->AddToken({"panel", "$argon2id$other", 5000}));  // names are unique
  }
  std::string error;
  auto store = Store::Open(path_, &error);
  ASSERT_NE(store, nullptr) << error;
  const auto devices = store->Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].ip, "127.0.1.9");
  EXPECT_EQ(devices[0].name, "Lobby 2");
  EXPECT_EQ(devices[0].reading, R"({"group_id":13})");
  EXPECT_EQ(devices[0].lastSeenMs, 1700000000500);
  EXPECT_EQ(devices[1].key, "00:1A:2B:3C:4D:5F@127.0.1.2");
  EXPECT_EQ(devices[1].kind, "rx");

  const auto events = store->Events(0, 10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].what, "route");
  EXPECT_EQ(events[1].before, R"({"group_id":12})");
  EXPECT_EQ(events[1].token, "panel");
  EXPECT_EQ(store->LastEventId(), events[1].id);

  StoredPreset preset;
  ASSERT_TRUE(store->GetPreset("presentation", &preset));
  EXPECT_EQ(preset.routing, R"({"00:1A:2B:3C:4D:5F":"00:1A:2B:3C:4D:5E"})");
  ASSERT_EQ(store->Tokens().size(), 1u);
  EXPECT_EQ(store->Tokens()[0].hash, "$argon2id$stand-in");
}

TEST_F(StoreTest, EventsPageFromAnIdAndOldOnesArePruned) {
  std::string error;
  auto store = Store::Open(path_, &error);
  ASSERT_NE(store, nullptr) << error;
  for (int i = 1; i <= 10; ++i) {
    StoredEvent event{0, i * 1000, "dev", "status", "", std::to_string(i), ""};
    ASSERT_TRUE(store->AddEvent(&event));
  }
  const auto page = store->Events(3, 4);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page.front().after, "4");
  EXPECT_EQ(page.back().after, "7");
  EXPECT_TRUE(store->Events(10, 5).empty());
  EXPECT_TRUE(store->Events(0, 0).empty());

  EXPECT_EQ(store->PruneEventsBefore(4000), 3);
  const auto left = store->Events(0, 100);
  ASSERT_EQ(left.size(), 7u);
  EXPECT_EQ(left.front().after, "4");
  // Ids keep rising after a prune: a client resuming from an old id misses
  // nothing that is still there and sees nothing twice.
  StoredEvent next{0, 11000, "dev", "status", "", "11", ""};
  ASSERT_TRUE(store->AddEvent(&next));
  EXPECT_GT(next.id, left.back().id);
}

TEST_F(StoreTest, PresetsAndTokensAreDeletedByName) {
  std::string error;
  auto store = Store::Open(path_, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_TRUE(store->PutPreset({"a", "{}", 1}));
  ASSERT_TRUE(store->PutPreset({"b", "{}", 2}));
  EXPECT_TRUE(store->DeletePreset("a"));
  EXPECT_FALSE(store->DeletePreset("a"));
  ASSERT_EQ(store->Presets().size(), 1u);
  EXPECT_EQ(store->Presets()[0].name, "b");
  ASSERT_TRUE(store->AddToken({"t", "h", 1}));
  EXPECT_TRUE(store->RevokeToken("t"));
  EXPECT_FALSE(store->RevokeToken("t"));
  EXPECT_TRUE(store->Tokens().empty());
}

// Each file the store must not use: refused with a message naming the file,
// and left byte for byte as it was.
struct RefusedCase {
  const char* name;
  void (*make)(const std::string& path);
  const char* words;
};

void MakeGarbage(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((i * 131) & 0xFF));
}

void MakeNewer(const std::string& path) {
  {
    std::string error;
    auto store = Store::Open(path, &error);
    ASSERT_NE(store, nullptr) << error;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA user_version=99", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

void MakeForeign(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE photos (id INTEGER); INSERT INTO photos VALUES (1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// A real store whose pages after the first were overwritten: the header
// still says "SQLite format 3", the tables' pages are nonsense.
void MakeDamaged(const std::string& path) {
  {
    std::string error;
    auto store = Store::Open(path, &error);
    ASSERT_NE(store, nullptr) << error;
    for (int i = 0; i < 200; ++i) {
      StoredEvent event{0, i, "device", "status", std::string(100, 'x'), std::string(100, 'y'), ""};
      ASSERT_TRUE(store->AddEvent(&event));
    }
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(0, std::ios::end);
  const auto size = static_cast<long>(file.tellg());
  ASSERT_GT(size, 3 * 4096);
  file.seekp(4096);
  for (long i = 4096; i < size; ++i) file.put(static_cast<char>(0xA5 ^ (i & 0x3F)));
}

class StoreRefusesTest : public StoreTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StoreRefusesTest, NamesTheFileAndLeavesItAsItWas) {
  GetParam().make(path_);
  ASSERT_FALSE(HasFatalFailure());
  const std::string before = Bytes(path_);
  ASSERT_FALSE(before.empty());
  std::string error;
  EXPECT_EQ(Store::Open(path_, &error), nullptr);
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
  EXPECT_EQ(Bytes(path_), before);
  EXPECT_FALSE(fs::exists(path_ + "-wal"));
  // Refused again the same way: nothing was "repaired" the first time.
  EXPECT_EQ(Store::Open(path_, &error), nullptr);
  EXPECT_EQ(Bytes(path_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoreRefusesTest,
    ::testing::Values(RefusedCase{"NotADatabase", MakeGarbage, "not a database"},
                      RefusedCase{"NewerFormat", MakeNewer, "newer version"},
                      RefusedCase{"AnotherProgramsDatabase", MakeForeign, "not a Zentrel database"},
                      RefusedCase{"Damaged", MakeDamaged, "cannot be used"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(StoreTest, AFolderThatDoesNotExistIsNamedAndNotMade) {
  const std::string inside = (folder_ / "missing" / "zentrel.db").string();
  std::string error;
  EXPECT_EQ(Store::Open(inside, &error), nullptr);
  EXPECT_NE(error.find(inside), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

// `token add` or `token revoke` while the server runs: a second connection
// to a file whose schema is still in the first one's write-ahead log.
TEST_F(StoreTest, OpensAFileAnotherConnectionHoldsOpen) {
  std::string error;
  auto running = Store::Open(path_, &error);
  ASSERT_TRUE(running) << error;
  ASSERT_TRUE(running->AddToken(StoredToken{"panel", "hash", 1}));
  auto second = Store::Open(path_, &error);
  ASSERT_TRUE(second) << error;
  ASSERT_EQ(second->Tokens().size(), 1u);
  EXPECT_TRUE(second->RevokeToken("panel"));
  EXPECT_TRUE(running->Tokens().empty());
}

}  // namespace
}  // namespace zentrel::server
