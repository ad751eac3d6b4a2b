// A thread that runs a task at once and then at a fixed interval until it
// is stopped; the progress displays of the scan and the upgrade use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zentrel::cli {

class PeriodicTask {
 public:
  // finalTick: run the task once more after the stop, so the last state shows.
  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task, bool finalTick);
  // Stops and joins; the owner's scope is the thread's life.
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  const std::function<void()> task_;
  const bool finalTick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last member: starts once the rest is set up
};

}  // namespace zentrel::cli
