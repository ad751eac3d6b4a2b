// The control port's view of the server: the watcher's devices, the change
// operations, the presets of the store and the event log, behind the
// interface the port's sessions speak to.  Safe to call from the port's
// network threads and its command threads at once (each part it uses is).
// Every name and id it puts into its words is written as a control word.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/changes/device_changes.h"
#include "server/control/control_session.h"
#include "server/store/event_log.h"
#include "server/store/store.h"
#include "server/watch/fleet_watcher.h"

namespace zentrel::server {

// Who the events of the port's changes name (the port has no tokens).
inline constexpr const char* kControlPortCaller = "control-port";

class ServerControl : public ControlBackend {
 public:
  ServerControl(FleetWatcher* watcher, DeviceChanges* changes, Store* store, EventLog* events);

  std::vector<ControlDevice> Devices() override;
  ControlOutcome Find(const std::string& id, ControlDevice* device) override;
  ControlOutcome Route(const ControlDevice& receiver, const ControlDevice& transmitter) override;
  ControlOutcome Reboot(const ControlDevice& device) override;
  std::vector<std::string> PresetNames() override;
  ControlOutcome RecallPreset(const std::string& name) override;
  std::vector<std::pair<int64_t, std::string>> EventsAfter(int64_t id, int limit) override;
  int64_t LastEventId() override;
  uint64_t SubscribeEvents(std::function<void()> wake) override;
  void UnsubscribeEvents(uint64_t id) override;

 private:
  // The device's reference as the changes take it, from a fresh snapshot.
  bool RefOf(const ControlDevice& device, DeviceRef* ref);
  ControlOutcome Outcome(const ChangeReply& reply);

  FleetWatcher* watcher_;
  DeviceChanges* changes_;
  Store* store_;
  EventLog* events_;
};

// What an EVENT line carries after its number: "WHAT KEY NAME DATA", with
// "-" for a part the event has not; DATA is the event's after as compact
// JSON in ASCII.
std::string ControlEventWords(const StoredEvent& event, const FleetSnapshot& fleet);

}  // namespace zentrel::server
