/*
 * Runs each piece of work on a thread of its own and pairs it with a flag that tells when joining
 * will no longer wait for the work.
 */
#include "console/setup_page_shared.h"

#include "console/setup_page_base.h"

namespace zentrel {

SetupPageShared::SetupPageShared(SetupPageBase* page) : GuiBridge<SetupPageBase>(page) {}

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

// The caller holds mutex_. The flag is set after work() has returned, so the join waits only for
// the thread's exit.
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
  // Swapped out so the joins run without mutex_; a worker calling Start or Count meanwhile would
  // otherwise deadlock with them.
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
