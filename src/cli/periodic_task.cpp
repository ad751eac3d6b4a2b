#include "cli/periodic_task.h"

namespace zentrel::cli {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task,
                           bool finalTick)
    : interval_(interval),
      task_(std::move(task)),
      finalTick_(finalTick),
      thread_([this] { Run(); }) {}

PeriodicTask::~PeriodicTask() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PeriodicTask::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // The task takes locks of its own (the registry's); this one is not held.
    lock.unlock();
    task_();
    lock.lock();
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
  lock.unlock();
  if (finalTick_) task_();
}

}  // namespace zentrel::cli
