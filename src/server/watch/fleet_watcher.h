// The fleet, watched: a scan at start and every so often, the devices found
// read through the fleet runner, a status cycle of every known device in
// between.  A device is known by its MAC address (by "MAC@IP" where two
// report one MAC address: a conflict), and is online, offline (no answer to
// a poll, or missing from three scans in a row) or in conflict.  What a scan
// or a poll finds changed becomes an event; the last reading and when the
// device was last seen go to the store, so that after a restart the devices
// are served at once (offline until they answer).
//
// One thread, started by Start and joined by Stop; a step of it that
// throws is logged as one line and the thread goes on with the next.
// Everything the API
// reads comes from an immutable snapshot, so a slow client never holds up a
// poll and a poll never holds up a request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_words.h"
#include "devices/fleet_inventory.h"
#include "devices/fleet_runner.h"
#include "server/store/event_log.h"
#include "server/store/store.h"
#include "server/watch/device_ref.h"

namespace zentrel::server {

// The device layer's states of a watched device and their words.
using zentrel::Presence;
using zentrel::PresenceWord;

// Scans missed in a row before a device counts as offline.
inline constexpr int kMissedScansOffline = 3;

struct KnownDevice {
  std::string key;
  std::string mac;
  // What was last read: kind and address always, settings and status once
  // the device has answered since the server started.
  InventoryDevice device;
  // The last reading as the API shows it: the device's JSON (device_json.h)
  // with the reads' own state under "read_status".
  nlohmann::ordered_json reading;
  bool fromStore = false;  // read before the restart only
  Presence presence = Presence::Offline;
  int64_t lastSeenMs = 0;  // 0: never answered
  int missedScans = 0;

  DeviceRef Ref() const;
};

// What the API serves, made after each scan, poll or change.
struct FleetSnapshot {
  std::vector<KnownDevice> devices;  // transmitters first, then receivers, by address
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();  // of the last scan
  int64_t scans = 0;
  int64_t polls = 0;
  double lastScanSeconds = 0;
  double lastPollSeconds = 0;
  int64_t statusAnswered = 0;    // status cycles that were answered
  int64_t statusUnanswered = 0;  // and that were not
};

struct WatchSettings {
  int scanEverySeconds = 60;
  int scanSeconds = 3;
  int pollEverySeconds = 10;
  int keepDays = 90;
};

class FleetWatcher {
 public:
  // `log` takes the line of a step that failed (null: none).
  FleetWatcher(Store* store, EventLog* events, const WatchSettings& settings, FILE* log = stderr);
  ~FleetWatcher();
  FleetWatcher(const FleetWatcher&) = delete;
  FleetWatcher& operator=(const FleetWatcher&) = delete;

  // Says which devices an upgrade holds, by key (may stay unset): the
  // watcher leaves them alone while they install.
  void SetBusy(std::function<bool(const std::string& key)> busy) { busy_ = std::move(busy); }

  // The devices of the store, offline until they answer.
  void LoadStored();

  // The thread: a scan at once, then scans and polls at their intervals.
  void Start();
  // Ends the waits and the runs under way; the caller then closes the link
  // (which ends a transaction that waits for an answer) and calls Stop.
  void RequestStop();
  // Joins the thread and saves when each device was last seen.
  void Stop();

  std::shared_ptr<const FleetSnapshot> Snapshot() const;

  // Devices as a change read them back: their readings are taken in at
  // once (the change's own event was logged by the change).
  void TakeReadBack(const std::vector<InventoryDevice>& devices);

  // One scan or one poll on the calling thread (the thread runs these).
  void ScanOnce();
  void PollOnce();

 private:
  void Run();
  // Runs one step of the thread; what it throws is logged, not passed on.
  template <class Step>
  void Guarded(const char* what, Step step);
  bool IsBusy(const std::string& key) const;
  // Takes in one device's full reading; emits events when `emit`.
  void Apply(const std::string& key, const std::string& mac, const InventoryDevice& device,
             Presence presence, bool emit);
  void MarkOffline(KnownDevice* known);
  void Emit(const KnownDevice& known, const char* what, nlohmann::ordered_json before,
            nlohmann::ordered_json after);
  void Save(const KnownDevice& known);
  void Publish();

  Store* store_;
  EventLog* events_;
  WatchSettings settings_;
  std::function<bool(const std::string& key)> busy_;
  FILE* log_;

  mutable std::mutex lock_;  // known_ and the counters
  std::map<std::string, KnownDevice> known_;
  nlohmann::ordered_json warnings_ = nlohmann::ordered_json::array();
  FleetSnapshot counters_;

  mutable std::mutex snapshotLock_;
  std::shared_ptr<const FleetSnapshot> snapshot_;

  std::mutex runLock_;
  std::condition_variable wake_;
  bool stop_ = false;
  FleetCancel cancel_;
  std::thread thread_;
};

}  // namespace zentrel::server
