#include "console/setup_page_shared.h"

#include <QMetaObject>
#include <chrono>

#include "console/setup_page_base.h"

namespace zentrel {

void SetupPageShared::Post(std::function<void(SetupPageBase&)> work) {
  // Posting under the lock: ShutDown cannot cut the page off between the
  // check and the post, and the page is not destroyed before ShutDown.
  std::lock_guard lock(mutex_);
  if (shutDown_ || page_ == nullptr) return;
  SetupPageBase* page = page_;
  QMetaObject::invokeMethod(
      page,
      [page, work = std::move(work)] {
        if (!page->IsShutDown()) work(*page);
      },
      Qt::QueuedConnection);
}

bool SetupPageShared::WaitForShutdown(int milliseconds) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return shutDown_; });
}

bool SetupPageShared::IsShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

void SetupPageShared::ShutDown() {
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    page_ = nullptr;
  }
  wake_.notify_all();
}

void WorkerThreads::Start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  CollectFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  entries_.push_back(Entry{std::thread([work = std::move(work), done] {
                             work();
                             done->store(true);
                           }),
                           done});
}

void WorkerThreads::CollectFinished() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkerThreads::JoinAll() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (auto& entry : entries) entry.thread.join();
}

int WorkerThreads::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(entries_.size());
}

}  // namespace zentrel
