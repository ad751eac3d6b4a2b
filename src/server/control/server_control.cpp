/*
 * Answers the control port's questions about devices, presets and events, and carries out its
 * routes, reboots and recalls through the watcher, the change operations, the store and the event
 * log. Devices are handed out as copies, so a change first looks its device up again in a fresh
 * snapshot. What a change read back goes to the watcher, and its reply is reduced to success or
 * failure with words. The four parts are borrowed and must outlive the object.
 */
#include "server/control/server_control.h"

#include "devices/json_text.h"
#include "link/address_text.h"
#include "server/changes/presets.h"
#include "server/control/control_line.h"
#include "server/watch/device_lookup.h"

namespace zentrel::server {

namespace {

// A reading may lack a field or hold it as another type; the default then stays, an empty name or
// group -1, rather than an exception reaching the session.
ControlDevice ControlDeviceOf(const KnownDevice& known) {
  ControlDevice device;
  device.kind = known.device.kind;
  const auto name = known.reading.find("name");
  if (name != known.reading.end() && name->is_string()) device.name = name->get<std::string>();
  device.ip = FormatDottedQuad(known.device.found.deviceIp);
  device.mac = known.mac;
  device.status = PresenceWord(known.presence);
  const auto group = known.reading.find("group");
  if (group != known.reading.end() && group->is_number_integer()) device.group = group->get<int>();
  return device;
}

}  // namespace

// The name comes from the fleet as it is now, not as it was at the event, so a device missing from
// the snapshot shows "-". An event with no device and no after reads "WHAT - - -".
std::string ControlEventWords(const StoredEvent& event, const FleetSnapshot& fleet) {
  std::string name;
  for (const KnownDevice& known : fleet.devices) {
    if (!event.device.empty() && known.key == event.device) name = ControlDeviceOf(known).name;
  }
  std::string data = "-";
  if (!event.after.empty()) {
    // Parsed with exceptions off: text that is not JSON yields a discarded value, and DATA stays
    // "-".
    const nlohmann::json after = nlohmann::json::parse(event.after, nullptr, false);
    if (!after.is_discarded()) data = JsonText(after, JsonLayout::Ascii);
  }
  return event.what + " " + (event.device.empty() ? "-" : event.device) + " " +
         (name.empty() ? "-" : QuoteControlWord(name)) + " " + data;
}

ServerControl::ServerControl(FleetWatcher* watcher, DeviceChanges* changes, Store* store,
                             EventLog* events)
    : watcher_(watcher), changes_(changes), store_(store), events_(events) {}

std::vector<ControlDevice> ServerControl::Devices() {
  std::vector<ControlDevice> devices;
  for (const KnownDevice& known : watcher_->Snapshot()->devices)
    devices.push_back(ControlDeviceOf(known));
  return devices;
}

ControlOutcome ServerControl::Find(const std::string& id, ControlDevice* device) {
  // The snapshot is held until the device found has been copied. *device is written only on
  // success.
  const auto fleet = watcher_->Snapshot();
  const ResolvedDevice resolved = ResolveDevice(*fleet, id, QuoteControlWord);
  if (resolved.status != 200) return {false, resolved.error};
  *device = ControlDeviceOf(*resolved.device);
  return {true, ""};
}

// MAC and IP must both match, so a device that changed its address since Find gave it out is not
// found, and the caller refuses the change.
bool ServerControl::RefOf(const ControlDevice& device, DeviceRef* ref) {
  const auto fleet = watcher_->Snapshot();
  for (const KnownDevice& known : fleet->devices) {
    if (known.mac == device.mac && FormatDottedQuad(known.device.found.deviceIp) == device.ip) {
      *ref = known.Ref();
      return true;
    }
  }
  return false;
}

ControlOutcome ServerControl::Outcome(const ChangeReply& reply) {
  // Passed on before the status is looked at, so that a change that failed partway still hands
  // over what it read.
  if (!reply.readBack.empty()) watcher_->TakeReadBack(reply.readBack);
  if (reply.status == 200) return {true, ""};
  if (reply.body.is_object() && reply.body.contains("error") && reply.body["error"].is_string()) {
    // The change operations' words may name a device as it names itself.
    return {false, ControlLineText(reply.body["error"].get<std::string>())};
  }
  // A reply without an error text still gets words: status 501 gives "failed (501)".
  return {false, "failed (" + std::to_string(reply.status) + ")"};
}

ControlOutcome ServerControl::Route(const ControlDevice& receiver,
                                    const ControlDevice& transmitter) {
  // Both ends are looked up before anything is changed, so a missing one leaves the other
  // untouched.
  DeviceRef rx, tx;
  if (!RefOf(receiver, &rx) || !RefOf(transmitter, &tx))
    return {false, "the device is no longer known"};
  return Outcome(changes_->Route(rx, tx, Caller{kControlPortCaller}));
}

ControlOutcome ServerControl::Reboot(const ControlDevice& device) {
  DeviceRef ref;
  if (!RefOf(device, &ref)) return {false, "the device is no longer known"};
  return Outcome(changes_->Reboot(ref, Caller{kControlPortCaller}));
}

std::vector<std::string> ServerControl::PresetNames() {
  std::vector<std::string> names;
  for (const StoredPreset& preset : store_->Presets()) names.push_back(preset.name);
  return names;
}

ControlOutcome ServerControl::RecallPreset(const std::string& name) {
  StoredPreset preset;
  if (!store_->GetPreset(name, &preset))
    return {false, "no preset is named " + QuoteControlWord(name)};
  Routing routing;
  std::string error;
  if (!StoredRouting(preset.routing, &routing, &error)) {
    return {false, "the stored preset cannot be read: " + ControlLineText(error)};
  }
  const auto fleet = watcher_->Snapshot();
  std::vector<InventoryDevice> readBack;
  const std::vector<RecallRow> rows =
      RecallRouting(routing, RoutingMembers(*fleet), changes_, Caller{kControlPortCaller},
                    kPresetRecallParallel, &readBack);
  watcher_->TakeReadBack(readBack);
  const std::string summary = RecallSummary(rows);
  nlohmann::ordered_json after{{"name", name}, {"summary", summary}};
  events_->Add(
      StoredEvent{0, 0, "", kEventPresetRecalled, "", JsonText(after), kControlPortCaller});
  // One failed row makes the whole recall an error, although other rows may have been carried out
  // and the event is already logged. The summary is the answer either way.
  for (const RecallRow& row : rows) {
    if (row.result == RecallResult::Failed) return {false, summary};
  }
  return {true, summary};
}

std::vector<std::pair<int64_t, std::string>> ServerControl::EventsAfter(int64_t id, int limit) {
  std::vector<std::pair<int64_t, std::string>> lines;
  if (events_->LastId() <= id) return lines;  // asked often by each listener: no query then
  const std::vector<StoredEvent> events = events_->Since(id, limit);
  if (events.empty()) return lines;
  // One snapshot serves the whole batch, so all its lines take their names from the same state.
  const auto fleet = watcher_->Snapshot();
  for (const StoredEvent& event : events)
    lines.emplace_back(event.id, ControlEventWords(event, *fleet));
  return lines;
}

int64_t ServerControl::LastEventId() { return events_->LastId(); }

uint64_t ServerControl::SubscribeEvents(std::function<void()> wake) {
  return events_->Subscribe(std::move(wake));
}

void ServerControl::UnsubscribeEvents(uint64_t id) { events_->Unsubscribe(id); }

}  // namespace zentrel::server
