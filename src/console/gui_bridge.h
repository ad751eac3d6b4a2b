// The one way a worker thread reaches a page or a dialog: it hands over
// values (a count, a device's states, a countdown number, an image size) in
// a call that runs on the GUI thread, and the page or dialog chooses the
// widgets and the words.  Workers never hold the target itself, only the
// bridge, which they share with it; once the target has detached (it is
// closing), calls still queued or posted later are dropped, so nothing
// reaches a widget that is gone.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zentrel {

class GuiBridgeBase {
 public:
  // On the GUI thread, with the target (whose thread the calls run on).
  explicit GuiBridgeBase(QObject* target);
  GuiBridgeBase(const GuiBridgeBase&) = delete;
  GuiBridgeBase& operator=(const GuiBridgeBase&) = delete;

  // From the GUI thread: no call reaches the target after this returns, and
  // sleeping workers wake up.
  void Detach();
  bool Detached() const;

  // Sleeps up to `milliseconds`; false when the target detached meanwhile.
  bool SleepUnlessDetached(int milliseconds);

  // Running workers, for a target that waits for its workers when it closes.
  void WorkerBegins();
  void WorkerEnds();
  // Waits up to `milliseconds` for every worker to end; true when none runs.
  bool WaitForWorkers(int milliseconds);
  int RunningWorkers() const;

 protected:
  // Runs `call` on the target's thread, after every call posted before it,
  // unless the target has detached by then.
  void PostToTarget(std::function<void(QObject&)> call);

 private:
  class Relay;
  // Runs the calls queued so far, on the GUI thread.
  void RunQueued();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  QObject* target_;
  // The calls travel in this queue, under mutex_, and Qt's event only says
  // "there is something": so every hand-over between threads is ordered by
  // a lock that race detectors see (Qt's own queue locking is out of their
  // sight), and the calls keep the order they were posted in.
  std::deque<std::function<void(QObject&)>> queued_;
  QObject* relay_;  // child of the target, so it goes with it
  int runningWorkers_ = 0;
};

template <class Target>
class GuiBridge : public GuiBridgeBase {
 public:
  explicit GuiBridge(Target* target) : GuiBridgeBase(target) {}

  // From a worker: `call` runs on the GUI thread with the target.
  void Post(std::function<void(Target&)> call) {
    PostToTarget([call = std::move(call)](QObject& target) { call(static_cast<Target&>(target)); });
  }
};

}  // namespace zentrel
