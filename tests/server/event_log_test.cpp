// The event log: numbered and kept in order, one line each on the log,
// waiting subscribers woken by a new event or by the end, and old events
// pruned.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "server/store/event_log.h"

namespace zentrel::server {
namespace {

namespace fs = std::filesystem;

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zentrel-events-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would bring its old events into the
    // counts and numbers.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::string error;
    store_ = Store::Open((folder_ / "zentrel.db").string(), &error);
    ASSERT_TRUE(store_) << error;
    logFile_ = std::tmpfile();
    ASSERT_NE(logFile_, nullptr);
  }
  void TearDown() override {
    std::fclose(logFile_);
    // The database file lies in the folder, so the store is let go before the folder is removed.
    store_.reset();
    fs::remove_all(folder_);
  }
  std::string LogText() {
    // The log writes through this same stream, which needs a flush or a reposition between writing
    // and reading. Reading on to the end leaves the position where further lines are appended.
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, logFile_)) > 0) text.append(buffer, got);
    return text;
  }

  fs::path folder_;
  std::unique_ptr<Store> store_;
  FILE* logFile_ = nullptr;
};

TEST_F(EventLogTest, EventsAreNumberedStoredAndLoggedOneLineEach) {
  EventLog log(store_.get(), logFile_);
  StoredEvent event;
  event.device = "02527F000201";
  event.what = kEventStatus;
  event.before = R"({"video_lock":true})";
  // The JSON holds an escaped line break, so the value has two lines while its event must still
  // take one: two events, two '\n' in the text.
  event.after = "{\"video_lock\":false,\"note\":\"two\\nlines\"}";
  const int64_t first = log.Add(event);
  event.what = kEventOffline;
  event.before.clear();
  event.after.clear();
  const int64_t second = log.Add(event);
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(log.LastId(), second);

  const std::string text = LogText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("\"what\":\"status\""), std::string::npos) << text;

  // The number given is itself left out: after the first event only the second comes back.
  const std::vector<StoredEvent> after = log.Since(first, 10);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].what, kEventOffline);
  const auto json = EventJson(log.Since(0, 1).at(0));
  EXPECT_EQ(json["before"], nlohmann::ordered_json({{"video_lock", true}}));
  EXPECT_TRUE(json["token"].is_null());
  EXPECT_EQ(json["time"].get<std::string>().back(), 'Z');

  // Numbers go on after a restart.
  EventLog again(store_.get(), nullptr);
  // Nothing was added through this second log yet, so its last number has to come from the store.
  EXPECT_EQ(again.LastId(), second);
  EXPECT_EQ(again.Add(event), second + 1);
}

TEST_F(EventLogTest, AWaitingSubscriberIsWokenByAnEventAndByTheEnd) {
  EventLog log(store_.get(), nullptr);
  std::vector<StoredEvent> got;
  std::thread subscriber([&] { got = log.WaitSince(0, 10, std::chrono::seconds(60)); });
  // Gives the thread time to start waiting. An event added sooner would still be found, its number
  // being above 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  StoredEvent event;
  event.what = kEventFound;
  log.Add(event);
  // The join also makes the thread's write to got visible here; no lock guards it.
  subscriber.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].what, kEventFound);

  bool ended = false;
  // Asks for what follows the newest event, so there is nothing to return and the thread has to
  // wait.
  std::thread waiting(
      [&] { ended = log.WaitSince(log.LastId(), 10, std::chrono::seconds(60)).empty(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  log.Close();
  waiting.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(log.Closed());
}

TEST_F(EventLogTest, SubscribersAreCalledPerEventAndAtTheEndUntilUnsubscribed) {
  EventLog log(store_.get(), nullptr);
  int firstCalls = 0;
  int secondCalls = 0;
  // The counters are plain ints read right after Add, so the test relies on the callbacks having
  // run by the time Add returns.
  const EventLog::SubscriberId first = log.Subscribe([&] { ++firstCalls; });
  log.Subscribe([&] { ++secondCalls; });
  StoredEvent event;
  event.what = kEventFound;
  log.Add(event);
  log.Add(event);
  EXPECT_EQ(firstCalls, 2);
  log.Unsubscribe(first);
  log.Add(event);
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(secondCalls, 3);
  log.Close();
  // Three events and the end make four calls.
  EXPECT_EQ(secondCalls, 4);
  EXPECT_EQ(firstCalls, 2);
}

TEST_F(EventLogTest, PruningRemovesOnlyEventsOlderThanTheDaysKept) {
  EventLog log(store_.get(), nullptr);
  StoredEvent old;
  old.what = kEventFound;
  // Eleven days is one past the ten kept and the nine below is one short, so Prune(10) removes
  // just this event and returns 1.
  old.timeMs = NowMs() - 11LL * 24 * 60 * 60 * 1000;
  log.Add(old);
  StoredEvent recent;
  recent.what = kEventOnline;
  recent.timeMs = NowMs() - 9LL * 24 * 60 * 60 * 1000;
  log.Add(recent);
  EXPECT_EQ(log.Prune(10), 1);
  const auto left = log.Since(0, 10);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].what, kEventOnline);
}

}  // namespace
}  // namespace zentrel::server
