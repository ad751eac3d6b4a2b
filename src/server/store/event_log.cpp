/*
 * Stores each event, logs it as a line of JSON and tells readers that something new is there. Two
 * locks split the work: one covers the store calls, the last number and the closed flag, the other
 * the list of wake functions. Add and Close release the first before taking the second. A wake
 * carries no event, so readers fetch rows themselves by the last number they hold. Blocked readers
 * wait on the condition variable instead, which both also notify.
 */
#include "server/store/event_log.h"

#include <ctime>

#include "devices/json_text.h"
namespace zentrel::server {

namespace {

constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

nlohmann::ordered_json JsonOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  // Text that is not JSON is kept as text: the history never loses words.
  return parsed.is_discarded() ? nlohmann::ordered_json(text) : parsed;
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The remainder after whole seconds becomes the fraction: 1500 gives 1970-01-01T00:00:01.500Z.
std::string IsoTime(int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(timeMs % 1000));
  return text;
}

nlohmann::ordered_json EventJson(const StoredEvent& event) {
  nlohmann::ordered_json json;
  json["id"] = event.id;
  json["time"] = IsoTime(event.timeMs);
  json["device"] =
      event.device.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(event.device);
  json["what"] = event.what;
  json["before"] = JsonOrNull(event.before);
  json["after"] = JsonOrNull(event.after);
  json["token"] =
      event.token.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(event.token);
  return json;
}

// Starting from the store's highest number lets WaitSince return events of an earlier run at once,
// without waiting for a new one.
EventLog::EventLog(Store* store, FILE* log) : store_(store), log_(log) {
  lastId_ = store_->LastEventId();
}

int64_t EventLog::Add(StoredEvent event) {
  const int64_t id = AddLocked(std::move(event));
  // The log's lock is free again here, so a wake function may call Since or Closed without
  // deadlock. An event that was not stored wakes nobody, as there is no row to read.
  if (id != 0) WakeSubscribers();
  return id;
}

int64_t EventLog::AddLocked(StoredEvent event) {
  if (event.timeMs == 0) event.timeMs = NowMs();
  std::lock_guard<std::mutex> guard(lock_);
  // Under the lock: numbers reach subscribers in the order they were given.
  const bool stored = store_->AddEvent(&event);
  if (!stored) event.id = 0;
  if (log_ != nullptr) {
    const std::string line = JsonText(EventJson(event));
    std::fprintf(log_, "event %s%s\n", line.c_str(),
                 stored ? "" : (" (not stored: " + store_->LastError() + ")").c_str());
    std::fflush(log_);
  }
  if (stored) {
    lastId_ = event.id;
    added_.notify_all();
  }
  return event.id;
}

std::vector<StoredEvent> EventLog::Since(int64_t sinceId, int limit) {
  std::lock_guard<std::mutex> guard(lock_);
  return store_->Events(sinceId, limit);
}

std::vector<StoredEvent> EventLog::WaitSince(int64_t sinceId, int limit,
                                             std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> guard(lock_);
  // The condition is tested before sleeping and after each wakeup, so an event added just before
  // the call is not missed and a spurious wakeup does not end the wait.
  added_.wait_for(guard, wait, [&] { return closed_ || lastId_ > sinceId; });
  if (closed_ || lastId_ <= sinceId) return {};
  return store_->Events(sinceId, limit);
}

EventPage EventLog::Query(const EventQuery& query, bool* ok) {
  std::lock_guard<std::mutex> guard(lock_);
  return store_->QueryEvents(query, ok);
}

int64_t EventLog::LastId() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastId_;
}

int EventLog::Prune(int keepDays) {
  std::lock_guard<std::mutex> guard(lock_);
  // The product needs 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
  return store_->PruneEventsBefore(NowMs() - static_cast<int64_t>(keepDays) * kDayMs);
}

void EventLog::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so a WaitSince between its test and its sleep cannot miss the
    // notification. Add does not look at this flag and still stores events after it.
    closed_ = true;
    added_.notify_all();
  }
  WakeSubscribers();
}

EventLog::SubscriberId EventLog::Subscribe(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(subscribersLock_);
  const SubscriberId id = nextSubscriber_++;
  subscribers_.emplace_back(id, std::move(wake));
  return id;
}

void EventLog::Unsubscribe(SubscriberId id) {
  std::lock_guard<std::mutex> guard(subscribersLock_);
  // WakeSubscribers holds the same lock for its whole round, so this waits for a running round to
  // end. An unknown id removes nothing.
  std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
}

void EventLog::WakeSubscribers() {
  std::lock_guard<std::mutex> guard(subscribersLock_);
  for (const auto& entry : subscribers_) entry.second();
}

bool EventLog::Closed() {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

}  // namespace zentrel::server
