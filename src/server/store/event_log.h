// The server's history: every change it sees or makes becomes an event,
// numbered and kept in the store, written as one line on standard error
// (journald keeps them) and handed to the live subscribers of the event
// stream.  Subscribers read from the store, so one that fell behind or came
// back with the last number it saw gets exactly the events it missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/store/store.h"

namespace zentrel::server {

// Milliseconds since the epoch.
int64_t NowMs();

// The words of the event kinds, as the API and the log show them.
inline constexpr const char* kEventFound = "found";
inline constexpr const char* kEventOnline = "online";
inline constexpr const char* kEventOffline = "offline";
inline constexpr const char* kEventConflict = "conflict";
inline constexpr const char* kEventStatus = "status";
inline constexpr const char* kEventSettings = "settings";
inline constexpr const char* kEventRoute = "route";
inline constexpr const char* kEventAccessRefused = "access-refused";
inline constexpr const char* kEventPresetSaved = "preset-saved";
inline constexpr const char* kEventPresetRecalled = "preset-recalled";
inline constexpr const char* kEventPresetDeleted = "preset-deleted";
// The store found its write-ahead log damaged at start and lost changes.
inline constexpr const char* kEventStoreRecovered = "store-recovered";

class EventLog {
 public:
  // `log` receives the one line per event (null: none).
  EventLog(Store* store, FILE* log);

  // Stamps the time (when not set), stores and numbers the event, logs it and
  // wakes the subscribers.  The number, or 0 when the store failed (the line
  // is still logged, so the event is not lost from the journal).
  int64_t Add(StoredEvent event);

  // Events after `sinceId`, oldest first, at most `limit`.
  std::vector<StoredEvent> Since(int64_t sinceId, int limit);
  // The same, waiting up to `wait` for one to come when there is none yet;
  // empty when the wait ended or the log was closed.
  std::vector<StoredEvent> WaitSince(int64_t sinceId, int limit, std::chrono::milliseconds wait);
  int64_t LastId();
  // A page of the history (store.h); `ok` false when the store failed.
  EventPage Query(const EventQuery& query, bool* ok = nullptr);

  // Removes the events older than `keepDays` days; how many went.
  int Prune(int keepDays);

  // Wakes every waiting subscriber for good (the server is ending).
  void Close();
  bool Closed();

  // A live subscriber that holds no thread (an event stream or a control
  // connection on the server's io_context): `wake` is called after each
  // stored event and once on Close, on the thread that added it, without
  // the log's lock.  It must be quick (post work elsewhere) and must not
  // subscribe or unsubscribe.  Unsubscribe returns once no call of that
  // subscriber runs, so its owner may go right after.
  using SubscriberId = uint64_t;
  SubscriberId Subscribe(std::function<void()> wake);
  void Unsubscribe(SubscriberId id);

 private:
  // Add's storing and logging, under the log's lock.
  int64_t AddLocked(StoredEvent event);

  Store* store_;
  FILE* log_;
  std::mutex lock_;
  std::condition_variable added_;
  int64_t lastId_ = 0;
  bool closed_ = false;

  void WakeSubscribers();
  std::mutex subscribersLock_;  // held while a wake runs
  std::vector<std::pair<SubscriberId, std::function<void()>>> subscribers_;
  SubscriberId nextSubscriber_ = 1;
};

// {"id", "time" (UTC, ISO 8601 with milliseconds), "device", "what",
//  "before", "after", "token"}; before and after as the JSON they hold
// (null when empty).
nlohmann::ordered_json EventJson(const StoredEvent& event);
// "2026-12-18T00:10:02.123Z"
std::string IsoTime(int64_t timeMs);

}  // namespace zentrel::server
