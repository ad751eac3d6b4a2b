#include "console/gui_bridge.h"

#include <QMetaObject>
#include <chrono>

namespace zentrel {

void GuiBridgeBase::PostToTarget(std::function<void(QObject&)> call) {
  // Posting under the lock: Detach cannot complete, and so the target cannot
  // be destroyed, while the call is being queued.  Qt discards calls still
  // queued for a target that is destroyed later.
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_ == nullptr) return;
  QMetaObject::invokeMethod(
      target_,
      [this, call = std::move(call)] {
        // The lock orders everything the worker wrote before posting ahead
        // of this call (Qt's own queue locking does too, but out of sight of
        // race detectors), and a call queued before Detach is dropped.
        QObject* target = nullptr;
        {
          std::lock_guard<std::mutex> deliveryLock(mutex_);
          target = target_;
        }
        if (target != nullptr) call(*target);
      },
      Qt::QueuedConnection);
}

void GuiBridgeBase::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = nullptr;
  changed_.notify_all();
}

bool GuiBridgeBase::Detached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_ == nullptr;
}

bool GuiBridgeBase::SleepUnlessDetached(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return target_ == nullptr; });
}

void GuiBridgeBase::WorkerBegins() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++runningWorkers_;
}

void GuiBridgeBase::WorkerEnds() {
  std::lock_guard<std::mutex> lock(mutex_);
  --runningWorkers_;
  changed_.notify_all();
}

bool GuiBridgeBase::WaitForWorkers(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return runningWorkers_ == 0; });
}

int GuiBridgeBase::RunningWorkers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runningWorkers_;
}

}  // namespace zentrel
