// The fleet runner: bound, results, progress and cancel.  No device is
// needed; the operations are plain functions that record what they saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/fleet_runner.h"

namespace zentrel {
namespace {

using std::chrono::seconds;

// Counts the operations running at once.  Each waits until `fill` of them
// run together (or a generous time passes), so the bound is reached and,
// were it not kept, exceeded.
class Concurrency {
 public:
  explicit Concurrency(int fill) : fill_(fill) {}

  int Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++active_;
    peak_ = std::max(peak_, active_);
    changed_.notify_all();
    changed_.wait_for(lock, seconds(10), [&] { return active_ >= fill_ || released_; });
    released_ = true;  // once full, the rest of the run does not wait
    changed_.notify_all();
    return active_;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
  }
  int Peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }

 private:
  const int fill_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int active_ = 0;
  int peak_ = 0;
  bool released_ = false;
};

struct BoundCase {
  int count;
  int parallel;
  int expectedPeak;
};

class FleetBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FleetBoundTest, RunsAtMostTheBoundAtOnceAndEveryDeviceOnce) {
  const BoundCase c = GetParam();
  Concurrency concurrency(c.expectedPeak);
  std::vector<std::atomic<int>> calls(static_cast<size_t>(c.count));
  const auto results = FleetRun(
      c.count, c.parallel,
      [&](int index, const FleetCancel&) {
        concurrency.Enter();
        calls[static_cast<size_t>(index)].fetch_add(1);
        concurrency.Leave();
        return -index;  // a result of its own per device
      },
      nullptr, nullptr);
  ASSERT_EQ(results.size(), static_cast<size_t>(c.count));
  EXPECT_EQ(concurrency.Peak(), c.expectedPeak);
  for (int i = 0; i < c.count; ++i) {
    EXPECT_EQ(calls[static_cast<size_t>(i)].load(), 1) << i;
    EXPECT_TRUE(results[static_cast<size_t>(i)].started) << i;
    EXPECT_EQ(results[static_cast<size_t>(i)].result, -i) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, FleetBoundTest,
                         ::testing::Values(BoundCase{40, 4, 4},  // bound below the count
                                           BoundCase{3, 16, 3},  // fewer devices than the bound
                                           BoundCase{50, 0, kFleetDefaultParallel},  // default
                                           BoundCase{5, 1, 1},  // one after another
                                           BoundCase{1, -3, 1}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                           const int parallel = info.param.parallel;
                           return "Count" + std::to_string(info.param.count) + "Parallel" +
                                  (parallel < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(parallel));
                         });

TEST(FleetRunnerTest, EmptyListRunsNothingAndReportsNothing) {
  int calls = 0;
  int reports = 0;
  const auto results = FleetRun(
      0, 8, [&](int, const FleetCancel&) { return ++calls; },
      [&](const FleetProgress&) { ++reports; }, nullptr);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(reports, 0);
}

TEST(FleetRunnerTest, ProgressReportsEachDeviceOnceWithARisingCount) {
  constexpr int kCount = 30;
  std::vector<FleetProgress> reports;  // the runner serialises the reports
  std::atomic<bool> overlapping{false};
  std::atomic<int> inReport{0};
  FleetRun(
      kCount, 6,
      [](int index, const FleetCancel&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(index % 3));
        return index * 10;
      },
      [&](const FleetProgress& progress) {
        if (inReport.fetch_add(1) != 0) overlapping = true;
        reports.push_back(progress);
        inReport.fetch_sub(1);
      },
      nullptr);
  EXPECT_FALSE(overlapping.load());
  ASSERT_EQ(reports.size(), static_cast<size_t>(kCount));
  std::set<int> indexes;
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].finished, static_cast<int>(i) + 1);
    EXPECT_EQ(reports[i].total, kCount);
    EXPECT_EQ(reports[i].result, reports[i].index * 10);
    indexes.insert(reports[i].index);
  }
  EXPECT_EQ(indexes.size(), static_cast<size_t>(kCount));
}

TEST(FleetRunnerTest, CancelStartsNoFurtherDevice) {
  // One at a time: the cancel from the third report comes before the fourth
  // device can start.
  FleetCancel cancel;
  std::atomic<int> calls{0};
  const auto results = FleetRun(
      10, 1, [&](int, const FleetCancel&) { return calls.fetch_add(1); },
      [&](const FleetProgress& progress) {
        if (progress.finished == 3) cancel.Request();
      },
      &cancel);
  EXPECT_EQ(calls.load(), 3);
  ASSERT_EQ(results.size(), 10u);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].started, i < 3) << i;
}

TEST(FleetRunnerTest, CancelledBeforeTheStartRunsNothing) {
  FleetCancel cancel;
  cancel.Request();
  std::atomic<int> calls{0};
  const auto results = FleetRun(
      5, 2, [&](int, const FleetCancel&) { return calls.fetch_add(1); }, nullptr, &cancel);
  EXPECT_EQ(calls.load(), 0);
  for (const FleetResult& result : results) EXPECT_FALSE(result.started);
}

TEST(FleetRunnerTest, RunningOperationsSeeTheCancelAndTheRunEnds) {
  // Operations that would run for a minute watch the cancel; the run ends
  // once they see it, and the devices that had not started stay unstarted.
  FleetCancel cancel;
  std::atomic<int> running{0};
  std::vector<FleetResult> results;
  std::thread runner([&] {
    results = FleetRun(
        20, 4,
        [&](int, const FleetCancel& seen) {
          running.fetch_add(1);
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!seen.Requested() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          return seen.Requested() ? 1 : 0;
        },
        nullptr, &cancel);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running.load() < 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  cancel.Request();
  runner.join();
  ASSERT_EQ(running.load(), 4);
  ASSERT_EQ(results.size(), 20u);
  int started = 0;
  for (const FleetResult& result : results) {
    if (!result.started) continue;
    ++started;
    EXPECT_EQ(result.result, 1);  // each ended because it saw the cancel
  }
  EXPECT_EQ(started, 4);
}

// Reads of a fleet: two devices that never answer hold their workers, and
// the other ten are read meanwhile instead of queueing behind them.  The
// silent ones wait (far longer than the stall threshold) until the others
// are done, so with a fixed bound of two the run could not get past them.
TEST(FleetReadTest, SilentDevicesDoNotHoldTheOthersBack) {
  constexpr int kCount = 12;
  constexpr int kSilent = 2;
  std::mutex mutex;
  std::condition_variable othersChanged;
  int othersDone = 0;
  std::atomic<int> silentReleasedByOthers{0};
  const auto results = FleetRead(
      kCount, kSilent,
      [&](int index, const FleetCancel&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (index < kSilent) {
          if (othersChanged.wait_for(lock, seconds(60),
                                     [&] { return othersDone == kCount - kSilent; })) {
            ++silentReleasedByOthers;
          }
        } else {
          ++othersDone;
          othersChanged.notify_all();
        }
        return index;
      },
      nullptr, nullptr);
  EXPECT_EQ(silentReleasedByOthers.load(), kSilent);
  ASSERT_EQ(results.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_TRUE(results[static_cast<size_t>(i)].started) << i;
    EXPECT_EQ(results[static_cast<size_t>(i)].result, i) << i;
  }
}

// Without silent devices a read keeps to its bound like any run.
TEST(FleetReadTest, AnsweringDevicesKeepTheBound) {
  Concurrency concurrency(3);
  std::atomic<int> calls{0};
  FleetRead(
      30, 3,
      [&](int, const FleetCancel&) {
        concurrency.Enter();
        ++calls;
        concurrency.Leave();
        return 0;
      },
      nullptr, nullptr);
  EXPECT_EQ(calls.load(), 30);
  EXPECT_EQ(concurrency.Peak(), 3);
}

}  // namespace
}  // namespace zentrel
