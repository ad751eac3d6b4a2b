// Whose turn it is to change a device.  A change holds its device's turn
// from its first request to its read-back, so that two clients' writes to
// one device never interleave; changes to different devices do not wait for
// each other.  A firmware upgrade marks its devices for as long as it runs:
// other changes to them are refused at once instead of queueing behind an
// upload that may take minutes.
//
// A turn is not tied to a thread: the upgrade takes its devices' turns on
// its own thread and gives each back on the worker that finished it.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zentrel::server {

class DeviceTurns {
 public:
  // Waits for the device's turn and takes it; false at once (nothing taken)
  // while an upgrade holds the device, also when one starts during the wait.
  bool TakeUnlessUpgrading(const std::string& key);
  // Waits for the device's turn whatever marks it (the upgrade's own take).
  void Take(const std::string& key);
  void Give(const std::string& key);

  // Marks every key as upgrading, or none: false with *busy set to the first
  // key that already is.
  bool MarkUpgrading(const std::vector<std::string>& keys, std::string* busy);
  void EndUpgrading(const std::string& key);
  bool Upgrading(const std::string& key) const;

 private:
  struct Entry {
    bool held = false;
    bool upgrading = false;
    int waiting = 0;
  };
  // Drops an entry nobody holds, marks or waits for: the map stays as large
  // as the devices being changed, not as all devices ever changed.
  void Forget(std::map<std::string, Entry>::iterator entry);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;
};

// A change's turn for as long as it lives.
class DeviceTurn {
 public:
  DeviceTurn(DeviceTurns* turns, const std::string& key)
      : turns_(turns), key_(key), held_(turns->TakeUnlessUpgrading(key)) {}
  ~DeviceTurn() {
    if (held_) turns_->Give(key_);
  }
  DeviceTurn(const DeviceTurn&) = delete;
  DeviceTurn& operator=(const DeviceTurn&) = delete;

  // False: an upgrade holds the device.
  bool Held() const { return held_; }

 private:
  DeviceTurns* turns_;
  std::string key_;
  bool held_;
};

}  // namespace zentrel::server
