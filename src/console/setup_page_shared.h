// The part of a setup page that its worker threads share with it: the
// monitor's run counter and generation, and the bridge (gui_bridge.h), the
// one way a worker reaches the page.  It lives as long as its longest user,
// so a worker that outlives the page finds it shut down instead of freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/gui_bridge.h"

namespace zentrel {

class SetupPageBase;

// A device as a worker addresses it: copied when the worker starts, with the
// list entry it came from so the page can tell whether that list still holds.
struct DeviceTarget {
  uint8_t deviceIp[4];
  int index;
  uint64_t listGeneration;
};

class SetupPageShared : public GuiBridge<SetupPageBase> {
 public:
  explicit SetupPageShared(SetupPageBase* page);

  // Changed only by atomic increment and decrement: the status monitor polls
  // while it is above 0.
  std::atomic<int> monitorCount{0};
  // Raised by every stop and start; a monitor polls only while the value it
  // was started with is still current, so a stopped monitor ends at its next
  // check even if a newer one has raised monitorCount again.
  std::atomic<uint64_t> monitorGeneration{0};

  // Post (the bridge's) queues work onto the page's GUI thread; it is
  // dropped once the page has been shut down.

  // Sleeps up to `milliseconds`; true as soon as the page is shut down.
  bool WaitForShutdown(int milliseconds) { return !SleepUnlessDetached(milliseconds); }
  bool IsShutDown() const { return Detached(); }
  // Wakes every waiting worker and cuts them off from the page.
  void ShutDown() { Detach(); }

  // A monitor started with `generation` may run another cycle.
  bool MonitorMayRun(uint64_t generation) const {
    return !IsShutDown() && monitorCount.load() > 0 && monitorGeneration.load() == generation;
  }
};

// The worker threads of one page.  The page is their owner: finished threads
// are collected as new ones start, and the rest are joined when the page
// goes, after its shutdown has told them to end.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { JoinAll(); }

  void Start(std::function<void()> work);
  void JoinAll();
  // Threads started and not yet collected (finished or not).
  int Count() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void CollectFinished();

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace zentrel
