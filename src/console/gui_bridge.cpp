#include "console/gui_bridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>

namespace zentrel {

// Receives the "calls are queued" events on the target's thread.  The event
// itself is never read here: it was made on a worker thread.
class GuiBridgeBase::Relay : public QObject {
 public:
  Relay(QObject* parent, GuiBridgeBase* bridge) : QObject(parent), bridge_(bridge) {}

 protected:
  void customEvent(QEvent*) override { bridge_->RunQueued(); }

 private:
  GuiBridgeBase* bridge_;  // outlives the relay: the target holds the bridge
};

namespace {
const QEvent::Type kCallsQueued = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

GuiBridgeBase::GuiBridgeBase(QObject* target) : target_(target), relay_(new Relay(target, this)) {}

void GuiBridgeBase::PostToTarget(std::function<void(QObject&)> call) {
  // Posting under the lock: Detach cannot complete, and so the target and
  // its relay cannot be destroyed, while the event is being posted.  Qt
  // discards events still pending for a relay that is destroyed later.
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_ == nullptr) return;
  queued_.push_back(std::move(call));
  QCoreApplication::postEvent(relay_, new QEvent(kCallsQueued));
}

void GuiBridgeBase::RunQueued() {
  for (;;) {
    std::function<void(QObject&)> call;
    QObject* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (target_ == nullptr || queued_.empty()) return;
      call = std::move(queued_.front());
      queued_.pop_front();
      target = target_;
    }
    // Unlocked: the call may post, detach or wait for workers itself.
    call(*target);
  }
}

void GuiBridgeBase::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = nullptr;
  queued_.clear();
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
