/*
 * Keeps an entry for each device in use under a single mutex, and lets callers wait on one
 * condition variable until the entry lets them through. The held flag is the turn and the
 * upgrading flag is the mark. The two are independent, so an upgrade can mark a device first and
 * then wait in Take for the change already running.
 */
#include "server/changes/device_turns.h"

namespace zentrel::server {

bool DeviceTurns::TakeUnlessUpgrading(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto entry = entries_.try_emplace(key).first;
  // Counting as waiting keeps Forget from erasing the entry, so the iterator stays valid while the
  // wait releases the mutex.
  ++entry->second.waiting;
  changed_.wait(lock, [&] { return entry->second.upgrading || !entry->second.held; });
  --entry->second.waiting;
  if (entry->second.upgrading) {
    Forget(entry);
    return false;
  }
  entry->second.held = true;
  return true;
}

void DeviceTurns::Take(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto entry = entries_.try_emplace(key).first;
  ++entry->second.waiting;
  changed_.wait(lock, [&] { return !entry->second.held; });
  --entry->second.waiting;
  entry->second.held = true;
}

void DeviceTurns::Give(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = entries_.find(key);
    if (entry == entries_.end()) return;
    entry->second.held = false;
    Forget(entry);
  }
  // Waiters for all devices share changed_, so waking just one could pick a thread that waits for
  // another device.
  changed_.notify_all();
}

bool DeviceTurns::MarkUpgrading(const std::vector<std::string>& keys, std::string* busy) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : keys) {
      auto entry = entries_.find(key);
      if (entry != entries_.end() && entry->second.upgrading) {
        *busy = key;
        return false;
      }
    }
    for (const std::string& key : keys) entries_[key].upgrading = true;
  }
  // Changes waiting for these devices give up now rather than after the
  // change ahead of them.
  changed_.notify_all();
  return true;
}

void DeviceTurns::EndUpgrading(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = entries_.find(key);
  if (entry == entries_.end()) return;
  // No wake-up is needed: clearing the mark lets no waiting thread go on that could not before.
  entry->second.upgrading = false;
  Forget(entry);
}

bool DeviceTurns::Upgrading(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = entries_.find(key);
  return entry != entries_.end() && entry->second.upgrading;
}

void DeviceTurns::Forget(std::map<std::string, Entry>::iterator entry) {
  if (!entry->second.held && !entry->second.upgrading && entry->second.waiting == 0) {
    entries_.erase(entry);
  }
}

}  // namespace zentrel::server
