// What the scan page shares with its two workers.  The workers never hold
// the page itself: they hand each change to the GUI thread through the
// session, which drops the change once the page has detached (closing), so
// nothing reaches a page that is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class CZentrelDlg;

namespace zentrel {

class ScanSession {
 public:
  explicit ScanSession(CZentrelDlg* page);

  // From a worker: runs `change` on the page, on the GUI thread, after every
  // change posted before it.  Does nothing once the page has detached.
  void Post(std::function<void(CZentrelDlg&)> change);

  // From the GUI thread: no change reaches the page after this returns, and
  // sleeping workers wake up.
  void Detach();
  bool Detached() const;

  // Sleeps up to `milliseconds`; false when the page detached meanwhile.
  bool SleepUnlessDetached(int milliseconds);

  void WorkerBegins();
  void WorkerEnds();
  // Waits up to `milliseconds` for every worker to end; true when none runs.
  bool WaitForWorkers(int milliseconds);
  int RunningWorkers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  CZentrelDlg* page_;
  int runningWorkers_ = 0;
};

}  // namespace zentrel
