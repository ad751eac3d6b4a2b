// The server's store: one SQLite file that outlives the process.  It holds
// the devices the server knows with their last readings, the history of
// events, the routing presets and the access tokens (hashed).
//
// A file that is damaged, is not a database or was written by a newer
// version is refused with a message naming it, and is never rewritten,
// replaced or deleted: whatever it holds stays for its owner to look at.
// A damaged write-ahead log is another matter: SQLite takes what it can of
// it and drops the rest without a word, so the store compares what the log
// held with what SQLite took and says what was lost (RecoveryNote).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace zentrel::server {

// The schema this build writes; a file with a higher version is refused.
inline constexpr int kStoreSchemaVersion = 2;

struct StoredDevice {
  // How the server knows the device: its MAC address, or "MAC@IP" where two
  // devices report one MAC address.
  std::string key;
  std::string mac;
  std::string ip;
  std::string kind;  // "tx" or "rx"
  std::string name;
  std::string reading;     // the last reading, JSON text
  int64_t lastSeenMs = 0;  // milliseconds since the epoch; 0: never answered
};

struct StoredEvent {
  int64_t id = 0;      // given by the store, rising
  int64_t timeMs = 0;  // milliseconds since the epoch
  std::string device;  // the device's key; empty for events of no device
  std::string what;    // the kind of event, e.g. "offline", "route"
  std::string before;  // JSON text or empty
  std::string after;   // JSON text or empty
  std::string token;   // name of the access token that caused it; empty: the server
};

// Which events a page of the history holds: ids in (sinceId, beforeId),
// of one device and one kind when given, newest or oldest first.
struct EventQuery {
  bool newestFirst = false;
  int64_t sinceId = 0;
  int64_t beforeId = 0;  // 0: no upper bound
  std::string device;    // a device's key; empty: every device
  std::string what;      // one kind; empty: every kind
  int limit = 100;
};

struct EventPage {
  std::vector<StoredEvent> events;
  bool more = false;  // further events beyond the page match the query
};

struct StoredToken {
  std::string name;
  std::string hash;  // the salted slow hash (never the token)
  int64_t createdMs = 0;
};

struct StoredPreset {
  std::string name;
  std::string routing;  // JSON text
  int64_t savedMs = 0;
};

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the file, creating it (and no folder) when it does not exist, and
  // brings an older schema up to date.  Null with *error set (naming the
  // file) when it cannot be used.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* error);

  const std::string& Path() const { return path_; }
  // The last failure's words, for a log line.
  const std::string& LastError() const { return lastError_; }
  // Empty, or the words of what a damaged write-ahead log lost at Open.
  const std::string& RecoveryNote() const { return recoveryNote_; }

  // Devices: put replaces the record of the same key.
  bool PutDevice(const StoredDevice& device);
  bool RemoveDevice(const std::string& key);
  std::vector<StoredDevice> Devices();

  // Events: AddEvent sets event->id.  Events after `sinceId`, oldest first,
  // at most `limit`.
  bool AddEvent(StoredEvent* event);
  std::vector<StoredEvent> Events(int64_t sinceId, int limit);
  int64_t LastEventId();
  // A page of the history as the query asks; `ok` false when the read failed.
  EventPage QueryEvents(const EventQuery& query, bool* ok = nullptr);
  // Removes events older than the time; returns how many went, -1 on failure.
  int PruneEventsBefore(int64_t timeMs);

  // Presets by name.
  bool PutPreset(const StoredPreset& preset);
  bool GetPreset(const std::string& name, StoredPreset* preset);
  bool DeletePreset(const std::string& name);  // false also when there was none
  std::vector<StoredPreset> Presets();

  // Tokens by name; AddToken fails when the name is taken.
  bool AddToken(const StoredToken& token);
  bool RevokeToken(const std::string& name);  // false also when there was none
  std::vector<StoredToken> Tokens();

 private:
  Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  bool Fail(const char* what);

  sqlite3* db_;
  std::string path_;
  std::string lastError_;
  std::string recoveryNote_;
};

}  // namespace zentrel::server
