// The server's store: what it keeps across a restart, and the files it
// refuses to use, which it must leave exactly as they were.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "open_store_copy.h"
#include "server/store/store.h"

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

// A file of the first format (as a released server wrote it) is brought up
// to date on open: its history kept, the indexes of the paged history made.
TEST_F(StoreTest, AFileOfTheFirstFormatIsBroughtUpToDate) {
  MakeDatabase(path_,
               "CREATE TABLE devices ("
               "  key TEXT PRIMARY KEY, mac TEXT NOT NULL, ip TEXT NOT NULL, kind TEXT NOT NULL,"
               "  name TEXT NOT NULL, reading TEXT NOT NULL, last_seen_ms INTEGER NOT NULL);"
               "CREATE TABLE events ("
               "  id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL,"
               "  device TEXT NOT NULL, what TEXT NOT NULL, before TEXT NOT NULL,"
               "  after TEXT NOT NULL, token TEXT NOT NULL);"
               "CREATE INDEX events_by_time ON events(time_ms);"
               "CREATE TABLE presets ("
               "  name TEXT PRIMARY KEY, routing TEXT NOT NULL, saved_ms INTEGER NOT NULL);"
               "CREATE TABLE tokens ("
               "  name TEXT PRIMARY KEY, hash TEXT NOT NULL, created_ms INTEGER NOT NULL);"
               "INSERT INTO events (time_ms, device, what, before, after, token)"
               "  VALUES (5, 'AA', 'offline', '', '', '');"
               "PRAGMA application_id=1514491476; PRAGMA user_version=1;");
  std::string error;
  {
    auto store = Store::Open(path_, &error);
    ASSERT_NE(store, nullptr) << error;
    EventQuery query;
    query.device = "AA";
    const EventPage page = store->QueryEvents(query);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].what, "offline");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  auto integer = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(integer("PRAGMA user_version"), kStoreSchemaVersion);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('events_by_device', 'events_by_what')"),
            2);
  sqlite3_close(db);
  // And opened again, it is taken as it is.
  EXPECT_NE(Store::Open(path_, &error), nullptr) << error;
}

// The history in pages: each filter over a known set of events, oldest or
// newest first, with whether more match beyond the page.
TEST_F(StoreTest, EventsAreFilteredAndPagedEitherWay) {
  std::string error;
  auto store = Store::Open(path_, &error);
  ASSERT_NE(store, nullptr) << error;
  // Ids 1 to 12: devices A, B and none in turn; kinds status, settings,
  // offline in another rhythm.
  const char* const devices[] = {"A", "B", ""};
  const char* const kinds[] = {"status", "status", "settings", "offline"};
  for (int i = 0; i < 12; ++i) {
    StoredEvent event{0, 1000 + i, devices[i % 3], kinds[i % 4], "", "", ""};
    ASSERT_TRUE(store->AddEvent(&event));
    ASSERT_EQ(event.id, i + 1);
  }
  struct Case {
    const char* name;
    EventQuery query;
    std::vector<int64_t> ids;
    bool more;
  };
  auto q = [](bool newest, int64_t since, int64_t before, const char* device, const char* what,
              int limit) { return EventQuery{newest, since, before, device, what, limit}; };
  const Case cases[] = {
      {"all, oldest first",
       q(false, 0, 0, "", "", 100),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       false},
      {"a page, oldest first", q(false, 0, 0, "", "", 5), {1, 2, 3, 4, 5}, true},
      {"since", q(false, 9, 0, "", "", 5), {10, 11, 12}, false},
      {"a page ending exactly", q(false, 7, 0, "", "", 5), {8, 9, 10, 11, 12}, false},
      {"newest first", q(true, 0, 0, "", "", 4), {12, 11, 10, 9}, true},
      {"newest before", q(true, 0, 4, "", "", 4), {3, 2, 1}, false},
      {"device", q(false, 0, 0, "A", "", 100), {1, 4, 7, 10}, false},
      {"device, newest, paged", q(true, 0, 0, "B", "", 2), {11, 8}, true},
      {"device, newest before", q(true, 0, 8, "B", "", 2), {5, 2}, false},
      {"kind", q(false, 0, 0, "", "offline", 100), {4, 8, 12}, false},
      {"device and kind", q(true, 0, 0, "A", "status", 100), {10, 1}, false},
      {"no such device", q(false, 0, 0, "C", "", 100), {}, false},
      {"between since and before", q(false, 3, 7, "", "", 100), {4, 5, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    const EventPage page = store->QueryEvents(c.query, &ok);
    EXPECT_TRUE(ok);
    std::vector<int64_t> ids;
    for (const StoredEvent& event : page.events) ids.push_back(event.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(page.more, c.more);
  }

  // Newest first to the end, a page at a time, as a page of history goes
  // back: every event once, in order, and the last page says so.
  std::vector<int64_t> seen;
  EventQuery page;
  page.newestFirst = true;
  page.limit = 5;
  for (int pages = 0; pages < 10; ++pages) {
    const EventPage found = store->QueryEvents(page);
    for (const StoredEvent& event : found.events) seen.push_back(event.id);
    if (!found.more) break;
    ASSERT_FALSE(found.events.empty());
    page.beforeId = found.events.back().id;
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

// Events are numbered while devices and presets are saved from other
// threads over the same connection, as the watcher, the API and the control
// port do: every number an add gives is its own row's, and they rise.
TEST_F(StoreTest, EventNumbersAreTheirOwnRowsWhileOtherThreadsSave) {
  std::string error;
  auto store = Store::Open(path_, &error);
  ASSERT_NE(store, nullptr) << error;
  constexpr int kEvents = 1500;
  std::atomic<bool> done{false};
  std::vector<std::thread> savers;
  for (int kind = 0; kind < 2; ++kind) {
    savers.emplace_back([&, kind] {
      for (int i = 0; !done.load(); ++i) {
        const std::string key = "K" + std::to_string(i % 40);
        if (kind == 0) {
          store->PutDevice({key, key, "127.0.1.1", "tx", "Tx", "{}", i});
        } else {
          store->PutPreset({key, "{}", i});
        }
      }
    });
  }
  std::vector<int64_t> given;
  bool added = true;
  for (int i = 0; i < kEvents && added; ++i) {
    StoredEvent event{0, 1000 + i, "", "status", "", std::to_string(i), ""};
    added = store->AddEvent(&event);
    given.push_back(event.id);
  }
  done = true;
  for (std::thread& saver : savers) saver.join();
  ASSERT_TRUE(added) << store->LastError();

  const std::vector<StoredEvent> stored = store->Events(0, kEvents + 1);
  ASSERT_EQ(stored.size(), static_cast<size_t>(kEvents));
  int wrong = 0;
  int falling = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    wrong += stored[i].id != given[i] || stored[i].after != std::to_string(i);
    falling += i > 0 && given[i] <= given[i - 1];
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(falling, 0);
}

// SQLite takes a write-ahead log up to its first damaged frame and drops the
// rest without an error: the store says so, and how much was lost.
class StoreWalTest : public StoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StoreWalTest, ADamagedLogIsSaidAtOpen) {
  const bool damaged = GetParam();
  constexpr int kEvents = 60;
  std::string error;
  auto store = Store::Open(path_, &error);
  ASSERT_NE(store, nullptr) << error;
  for (int i = 0; i < kEvents; ++i) {
    StoredEvent event{0, 1000 + i, "", "status", "", "", ""};
    ASSERT_TRUE(store->AddEvent(&event)) << store->LastError();
  }
  const std::string copy = (folder_ / "copy.db").string();
  const int64_t frames = test::CopyOpenStore(path_, copy, damaged ? 0.6 : -1);
  ASSERT_GT(frames, kEvents) << "the log was written back to the database already";
  store.reset();

  auto reopened = Store::Open(copy, &error);
  ASSERT_NE(reopened, nullptr) << error;
  const size_t kept = reopened->Events(0, kEvents + 1).size();
  if (!damaged) {
    EXPECT_EQ(kept, static_cast<size_t>(kEvents));
    EXPECT_EQ(reopened->RecoveryNote(), "");
    return;
  }
  EXPECT_LT(kept, static_cast<size_t>(kEvents));
  const std::string& note = reopened->RecoveryNote();
  EXPECT_NE(note.find("copy.db-wal was damaged"), std::string::npos) << note;
  EXPECT_NE(note.find(" of its " + std::to_string(frames) + " frames"), std::string::npos) << note;
  // Said once: the log was written back, and the next open finds it whole.
  reopened.reset();
  reopened = Store::Open(copy, &error);
  ASSERT_NE(reopened, nullptr) << error;
  EXPECT_EQ(reopened->RecoveryNote(), "");
  EXPECT_EQ(reopened->Events(0, kEvents + 1).size(), kept);
}

INSTANTIATE_TEST_SUITE_P(StoreTest, StoreWalTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Damaged" : "Whole"; });

}  // namespace
}  // namespace zentrel::server
