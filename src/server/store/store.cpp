#include "server/store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace zentrel::server {

namespace {

// Marks the file as ours ("ZENT"), so that another program's database is
// never taken for an empty store and written to.
constexpr int kApplicationId = 0x5A454E54;

// Each step brings the schema from its index to the next version.  A step
// is never changed once released: a new version is a new step.
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE devices ("
    "  key TEXT PRIMARY KEY, mac TEXT NOT NULL, ip TEXT NOT NULL, kind TEXT NOT NULL,"
    "  name TEXT NOT NULL, reading TEXT NOT NULL, last_seen_ms INTEGER NOT NULL);"
    "CREATE TABLE events ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL, device TEXT NOT NULL,"
    "  what TEXT NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL, token TEXT NOT NULL);"
    "CREATE INDEX events_by_time ON events(time_ms);"
    "CREATE TABLE presets ("
    "  name TEXT PRIMARY KEY, routing TEXT NOT NULL, saved_ms INTEGER NOT NULL);"
    "CREATE TABLE tokens ("
    "  name TEXT PRIMARY KEY, hash TEXT NOT NULL, created_ms INTEGER NOT NULL);",
    // 1 -> 2: the history paged by device or by kind, newest first, reads
    // only the rows it answers.
    "CREATE INDEX events_by_device ON events(device, id);"
    "CREATE INDEX events_by_what ON events(what, id);",
};
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return ok_; }
  Statement& Bind(int index, const std::string& text) {
    ok_ = ok_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Runs a statement that returns no rows.
  bool Run() { return Step() == SQLITE_DONE; }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// How many rows a DELETE ... RETURNING removed; -1 when it failed.
int DeletedRows(Statement* remove) {
  int rows = 0;
  int step;
  while ((step = remove->Step()) == SQLITE_ROW) ++rows;
  return step == SQLITE_DONE ? rows : -1;
}

// The single integer a pragma answers; false when it cannot be read.
bool PragmaInteger(sqlite3* db, const char* sql, int64_t* value) {
  Statement statement(db, sql);
  if (statement.Step() != SQLITE_ROW) return false;
  *value = statement.Integer(0);
  return true;
}

// The file as a URI that SQLite opens read-only, taking it as unchanging:
// no journal, no WAL or shared-memory file is made beside it.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

// Looks at an existing file without writing anything, not even a file
// beside it: empty when the store may use it, else why not.
std::string CheckExisting(const std::string& path, int64_t* version) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(ImmutableUri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return why;
  }
  std::string why;
  {
    Statement check(db, "PRAGMA quick_check");
    if (check.Step() != SQLITE_ROW) {
      why = sqlite3_errmsg(db);
    } else if (check.Text(0) != "ok") {
      why = "it is damaged (" + check.Text(0) + ")";
    }
  }
  int64_t application = 0;
  int64_t tables = 0;
  if (why.empty() && (!PragmaInteger(db, "PRAGMA user_version", version) ||
                      !PragmaInteger(db, "PRAGMA application_id", &application) ||
                      !PragmaInteger(db, "SELECT count(*) FROM sqlite_master", &tables))) {
    why = sqlite3_errmsg(db);
  }
  if (why.empty() && application != kApplicationId &&
      (application != 0 || tables != 0 || *version != 0)) {
    why = "it is not a Zentrel database";
  }
  if (why.empty() && *version > kStoreSchemaVersion) {
    why = "it was written by a newer version of Zentrel (format " + std::to_string(*version) +
          ", this version reads up to " + std::to_string(kStoreSchemaVersion) + ")";
  }
  sqlite3_close(db);
  return why;
}

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// How many frames of a write-ahead log belong to transactions that were
// committed, as the log itself shows them: its complete frames that carry
// the salt of its header, up to the last one that ends a transaction (a
// frame whose "database size" is not zero).  Frames of an older round of
// the log carry an older salt and do not count.  -1 when there is no log
// or it has no header SQLite would take.
int64_t CommittedWalFrames(const std::string& walPath) {
  constexpr size_t kHeaderBytes = 32;
  constexpr size_t kFrameHeaderBytes = 24;
  std::ifstream wal(walPath, std::ios::binary);
  unsigned char header[kHeaderBytes];
  if (!wal.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
  const uint32_t magic = BigEndian32(header);
  const uint32_t pageSize = BigEndian32(header + 8);
  if ((magic != 0x377F0682 && magic != 0x377F0683) || pageSize < 512 || pageSize > 65536 ||
      (pageSize & (pageSize - 1)) != 0) {
    return -1;
  }
  std::vector<char> page(pageSize);
  int64_t frames = 0;
  int64_t committed = 0;
  unsigned char frame[kFrameHeaderBytes];
  while (wal.read(reinterpret_cast<char*>(frame), sizeof frame) &&
         wal.read(page.data(), static_cast<std::streamsize>(page.size()))) {
    ++frames;
    const bool ours = std::equal(frame + 8, frame + 16, header + 16);
    if (ours && BigEndian32(frame + 4) != 0) committed = frames;
  }
  return committed;
}

}  // namespace

Store::~Store() { sqlite3_close(db_); }

bool Store::Fail(const char* what) {
  lastError_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

std::unique_ptr<Store> Store::Open(const std::string& path, std::string* error) {
  // Everything is checked before the first write, and without one.
  int64_t version = 0;
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) {
    const std::string why = CheckExisting(path, &version);
    if (!why.empty()) {
      *error = "the database " + path + " cannot be used: " + why;
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto refuse = [&](const std::string& why) -> std::unique_ptr<Store> {
    *error = "the database " + path + " cannot be used: " + why;
    sqlite3_close(db);
    return nullptr;
  };
  if (opened != SQLITE_OK) return refuse(db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_busy_timeout(db, 5000);

  // Read before SQLite opens the log: what it held, to compare with what
  // SQLite takes of it.
  const int64_t walFrames = CommittedWalFrames(path + "-wal");
  {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (wal.Step() != SQLITE_ROW) return refuse(sqlite3_errmsg(db));
  }
  std::string recovery;
  if (walFrames > 0) {
    // The log's frames SQLite recovered (its second column): a frame that
    // fails its checksum ends the recovery there, and whatever follows it
    // is dropped without an error.
    Statement checkpoint(db, "PRAGMA wal_checkpoint(PASSIVE)");
    const int64_t recovered = checkpoint.Step() == SQLITE_ROW ? checkpoint.Integer(1) : -1;
    if (recovered >= 0 && recovered < walFrames) {
      recovery = "the write-ahead log " + path + "-wal was damaged: only " +
                 std::to_string(recovered) + " of its " + std::to_string(walFrames) +
                 " frames could be recovered, so the changes saved last before the server "
                 "ended (devices, history, presets or tokens) are lost";
    }
  }
  if (version < kStoreSchemaVersion) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return refuse(sqlite3_errmsg(db));
    }
    // The look without a write reads the main file alone: while another
    // process (a running server) has the file open, the newest schema may
    // still be in its write-ahead log.  Under the write lock the version
    // read now is the true one.
    if (!PragmaInteger(db, "PRAGMA user_version", &version)) {
      const std::string why = sqlite3_errmsg(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return refuse(why);
    }
    if (version > kStoreSchemaVersion) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return refuse("it was written by a newer version of Zentrel (format " +
                    std::to_string(version) + ", this version reads up to " +
                    std::to_string(kStoreSchemaVersion) + ")");
    }
    if (version == kStoreSchemaVersion) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      std::unique_ptr<Store> store(new Store(db, path));
      store->recoveryNote_ = recovery;
      return store;
    }
    for (int64_t step = version; step < kStoreSchemaVersion; ++step) {
      if (sqlite3_exec(db, kMigrations[step], nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return refuse("its format could not be brought up to date: " + why);
      }
    }
    const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kStoreSchemaVersion) + ";";
    if (sqlite3_exec(db, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string why = sqlite3_errmsg(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return refuse(why);
    }
  }
  std::unique_ptr<Store> store(new Store(db, path));
  store->recoveryNote_ = recovery;
  return store;
}

bool Store::PutDevice(const StoredDevice& device) {
  Statement put(db_,
                "INSERT OR REPLACE INTO devices (key, mac, ip, kind, name, reading, last_seen_ms) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
  put.Bind(1, device.key).Bind(2, device.mac).Bind(3, device.ip).Bind(4, device.kind);
  put.Bind(5, device.name).Bind(6, device.reading).Bind(7, device.lastSeenMs);
  return put.Run() || Fail("saving a device");
}

bool Store::RemoveDevice(const std::string& key) {
  Statement remove(db_, "DELETE FROM devices WHERE key = ?");
  remove.Bind(1, key);
  return remove.Run() || Fail("removing a device");
}

std::vector<StoredDevice> Store::Devices() {
  std::vector<StoredDevice> devices;
  Statement all(db_,
                "SELECT key, mac, ip, kind, name, reading, last_seen_ms FROM devices ORDER BY key");
  int step;
  while ((step = all.Step()) == SQLITE_ROW) {
    devices.push_back(StoredDevice{all.Text(0), all.Text(1), all.Text(2), all.Text(3), all.Text(4),
                                   all.Text(5), all.Integer(6)});
  }
  if (step != SQLITE_DONE) Fail("reading the devices");
  return devices;
}

bool Store::AddEvent(StoredEvent* event) {
  // The id comes from the insert itself: the connection's last rowid is
  // shared with the device and preset saves of other threads, and may be
  // theirs by the time it is read.
  Statement add(db_,
                "INSERT INTO events (time_ms, device, what, before, after, token) "
                "VALUES (?, ?, ?, ?, ?, ?) RETURNING id");
  add.Bind(1, event->timeMs).Bind(2, event->device).Bind(3, event->what).Bind(4, event->before);
  add.Bind(5, event->after).Bind(6, event->token);
  if (add.Step() != SQLITE_ROW) return Fail("saving an event");
  const int64_t id = add.Integer(0);
  if (add.Step() != SQLITE_DONE) return Fail("saving an event");
  event->id = id;
  return true;
}

std::vector<StoredEvent> Store::Events(int64_t sinceId, int limit) {
  std::vector<StoredEvent> events;
  if (limit <= 0) return events;
  Statement after(db_,
                  "SELECT id, time_ms, device, what, before, after, token FROM events WHERE id > ? "
                  "ORDER BY id LIMIT ?");
  after.Bind(1, sinceId).Bind(2, int64_t{limit});
  int step;
  while ((step = after.Step()) == SQLITE_ROW) {
    events.push_back(StoredEvent{after.Integer(0), after.Integer(1), after.Text(2), after.Text(3),
                                 after.Text(4), after.Text(5), after.Text(6)});
  }
  if (step != SQLITE_DONE) Fail("reading events");
  return events;
}

int64_t Store::LastEventId() {
  int64_t id = 0;
  if (!PragmaInteger(db_, "SELECT coalesce(max(id), 0) FROM events", &id)) Fail("reading events");
  return id;
}

EventPage Store::QueryEvents(const EventQuery& query, bool* ok) {
  EventPage page;
  if (ok != nullptr) *ok = true;
  if (query.limit <= 0) return page;
  std::string sql =
      "SELECT id, time_ms, device, what, before, after, token FROM events WHERE id > ?1 AND id < "
      "?2";
  if (!query.device.empty()) sql += " AND device = ?3";
  if (!query.what.empty()) sql += " AND what = ?4";
  sql += query.newestFirst ? " ORDER BY id DESC" : " ORDER BY id";
  sql += " LIMIT ?5";
  Statement select(db_, sql.c_str());
  select.Bind(1, query.sinceId).Bind(2, query.beforeId > 0 ? query.beforeId : INT64_MAX);
  if (!query.device.empty()) select.Bind(3, query.device);
  if (!query.what.empty()) select.Bind(4, query.what);
  // One row more than the page: whether it exists is the answer's "more".
  select.Bind(5, int64_t{query.limit} + 1);
  int step;
  while ((step = select.Step()) == SQLITE_ROW) {
    if (page.events.size() == static_cast<size_t>(query.limit)) {
      page.more = true;
      break;
    }
    page.events.push_back(StoredEvent{select.Integer(0), select.Integer(1), select.Text(2),
                                      select.Text(3), select.Text(4), select.Text(5),
                                      select.Text(6)});
  }
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    Fail("reading events");
    if (ok != nullptr) *ok = false;
  }
  return page;
}

int Store::PruneEventsBefore(int64_t timeMs) {
  Statement prune(db_, "DELETE FROM events WHERE time_ms < ? RETURNING id");
  prune.Bind(1, timeMs);
  const int deleted = DeletedRows(&prune);
  if (deleted < 0) Fail("removing old events");
  return deleted;
}

bool Store::PutPreset(const StoredPreset& preset) {
  Statement put(db_, "INSERT OR REPLACE INTO presets (name, routing, saved_ms) VALUES (?, ?, ?)");
  put.Bind(1, preset.name).Bind(2, preset.routing).Bind(3, preset.savedMs);
  return put.Run() || Fail("saving a preset");
}

bool Store::GetPreset(const std::string& name, StoredPreset* preset) {
  Statement get(db_, "SELECT name, routing, saved_ms FROM presets WHERE name = ?");
  get.Bind(1, name);
  if (get.Step() != SQLITE_ROW) return false;
  *preset = StoredPreset{get.Text(0), get.Text(1), get.Integer(2)};
  return true;
}

bool Store::DeletePreset(const std::string& name) {
  // Whether a row went, from the statement itself (sqlite3_changes is the
  // connection's, shared with other threads).
  Statement remove(db_, "DELETE FROM presets WHERE name = ? RETURNING name");
  remove.Bind(1, name);
  const int deleted = DeletedRows(&remove);
  if (deleted < 0) return Fail("deleting a preset");
  return deleted > 0;
}

std::vector<StoredPreset> Store::Presets() {
  std::vector<StoredPreset> presets;
  Statement all(db_, "SELECT name, routing, saved_ms FROM presets ORDER BY name");
  while (all.Step() == SQLITE_ROW)
    presets.push_back(StoredPreset{all.Text(0), all.Text(1), all.Integer(2)});
  return presets;
}

bool Store::AddToken(const StoredToken& token) {
  Statement add(db_, "INSERT INTO tokens (name, hash, created_ms) VALUES (?, ?, ?)");
  add.Bind(1, token.name).Bind(2, token.hash).Bind(3, token.createdMs);
  return add.Run() || Fail("saving a token");
}

bool Store::RevokeToken(const std::string& name) {
  Statement remove(db_, "DELETE FROM tokens WHERE name = ? RETURNING name");
  remove.Bind(1, name);
  const int deleted = DeletedRows(&remove);
  if (deleted < 0) return Fail("revoking a token");
  return deleted > 0;
}

std::vector<StoredToken> Store::Tokens() {
  std::vector<StoredToken> tokens;
  Statement all(db_, "SELECT name, hash, created_ms FROM tokens ORDER BY name");
  while (all.Step() == SQLITE_ROW)
    tokens.push_back(StoredToken{all.Text(0), all.Text(1), all.Integer(2)});
  return tokens;
}

}  // namespace zentrel::server
