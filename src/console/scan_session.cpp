#include "console/scan_session.h"

#include <QMetaObject>

#include "console/scan_page.h"

namespace zentrel {

ScanSession::ScanSession(CZentrelDlg* page) : page_(page) {}

void ScanSession::Post(std::function<void(CZentrelDlg&)> change) {
  // Posting under the lock: Detach cannot complete, and the page cannot be
  // destroyed, while the event is being queued.  Qt discards events still
  // queued for a page that is destroyed later; the page owns this session,
  // so a call that is delivered finds it alive.
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_ == nullptr) return;
  QMetaObject::invokeMethod(
      page_,
      [this, change = std::move(change)] {
        // The lock orders everything the worker wrote before posting ahead
        // of this call (Qt's own queue locking does too, but out of sight of
        // race detectors), and a change queued before Detach is dropped.
        CZentrelDlg* page = nullptr;
        {
          std::lock_guard<std::mutex> deliveryLock(mutex_);
          page = page_;
        }
        if (page != nullptr) change(*page);
      },
      Qt::QueuedConnection);
}

void ScanSession::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  page_ = nullptr;
  changed_.notify_all();
}

bool ScanSession::Detached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_ == nullptr;
}

bool ScanSession::SleepUnlessDetached(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return page_ == nullptr; });
}

void ScanSession::WorkerBegins() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++runningWorkers_;
}

void ScanSession::WorkerEnds() {
  std::lock_guard<std::mutex> lock(mutex_);
  --runningWorkers_;
  changed_.notify_all();
}

bool ScanSession::WaitForWorkers(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return runningWorkers_ == 0; });
}

int ScanSession::RunningWorkers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runningWorkers_;
}

}  // namespace zentrel
