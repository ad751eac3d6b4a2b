/*
 * Carries out device changes for the API: bad input is settled first, then the device's turn is
 * taken, the commands are sent, and the result goes into the reply and, for changes, to emit_. A
 * change to one device holds its turn until it returns, so its read-back shows its own writes.
 * Backup and Restore work on several devices in parallel with a turn for each, and Restore reads
 * and writes in two passes, taking the turn anew for the second. Upgrades go to upgrades_, which
 * shares turns_, and their marks there make the other changes answer busy.
 */
#include "server/changes/link_device_changes.h"

#include <algorithm>
#include <set>

#include "commands/common_commands.h"
#include "devices/device_json.h"
#include "devices/fleet_backup.h"
#include "devices/fleet_routes.h"
#include "devices/json_text.h"
#include "devices/restore_differences.h"
#include "devices/result_words.h"
#include "devices/setting_keys.h"
#include "devices/setting_plan.h"
#include "devices/settings_writer.h"
#include "devices/status_cycle.h"
#include "devices/wire_text.h"
#include "link/command_exchange.h"
#include "server/changes/change_replies.h"
#include "server/changes/setting_forms.h"

namespace zentrel::server {

namespace {

using Json = nlohmann::json;

// JSON text of values that may hold a device's bytes: a name is whatever
// the device holds, not always UTF-8, and dump() would throw on it.
template <class AnyJson>
std::string Text(const AnyJson& json) {
  return JsonText(json);
}

// The settings alone, as a change reads them before writing.
void ReadSettings(InventoryDevice* device) {
  const uint8_t* ip = device->found.deviceIp;
  device->report = device->kind == DeviceKind::Transmitter
                       ? ReadDeviceSettings(ip, &device->tx, ReadMode::GiveUpIfFirstUnanswered)
                       : ReadDeviceSettings(ip, &device->rx, ReadMode::GiveUpIfFirstUnanswered);
  // Set even when reads failed: it says that a read was tried, and only the report says whether
  // the values arrived.
  device->read = true;
}

// The device's JSON keys that are settings (not its status or the reads').
bool IsSettingKey(const std::string& key) {
  static const std::set<std::string> kNotSettings = {"kind", "ip",    "lan",     "video_lock",
                                                     "hdcp", "tx_ip", "tx_name", "status"};
  return kNotSettings.count(key) == 0;
}

// What differs between two readings of a device, each side holding only
// the settings that changed.  Empty objects when nothing did.
std::pair<Json, Json> SettingDifferences(const InventoryDevice& before,
                                         const InventoryDevice& after) {
  const DeviceJsonObject old = DeviceJson(before, {});
  const DeviceJsonObject now = DeviceJson(after, {});
  Json was = Json::object();
  Json is = Json::object();
  for (const auto& [key, value] : now.items()) {
    // A setting counts only when both readings hold it, so one that a failed read left out is not
    // reported as changed. With group 5 before and 12 after, the pair is {"group": 5} and
    // {"group": 12}.
    if (!IsSettingKey(key) || !old.contains(key) || old[key] == value) continue;
    // Going through text turns the value from the device's JSON type into the plain one, and Text
    // keeps odd bytes in a name from throwing.
    was[key] = Json::parse(Text(old[key]));
    is[key] = Json::parse(Text(value));
  }
  return {was, is};
}

Json AsJson(const DeviceJsonObject& ordered) { return Json::parse(Text(ordered)); }

std::string Label(const DeviceRef& device) {
  return FormatDottedQuad(device.ip) + " (" + KindWord(device.kind) + " " +
         EscapeControlText(device.name) + ")";
}

std::string FailedReads(const InventoryDevice& device) {
  // Meant for a report that is not complete. Silence gets one short phrase, since listing each
  // read that got no answer would add nothing; otherwise every failed read is named with its
  // cause.
  if (device.report.unanswered) return "did not answer";
  std::string text = "could not be read completely:";
  for (const CommandFailure& failure : device.report.failures) {
    text += " " + OperationWords(failure.operation) + " (" + FailureWords(failure) + ")";
  }
  return text;
}

// Reads the devices' settings at once, each in its device's turn; a device
// an upgrade holds is left unread and marked busy.
void ReadInTurn(DeviceTurns* turns, const std::vector<DeviceRef>& refs,
                std::vector<InventoryDevice>* devices, std::vector<char>* busy) {
  devices->clear();
  for (const DeviceRef& ref : refs) devices->push_back(UnreadDevice(ref));
  // Both vectors reach their full size before the parallel reads start, so each worker writes only
  // its own element and nothing moves. The flags are char because the elements of a vector<bool>
  // share bytes, and workers setting neighbours would race.
  busy->assign(refs.size(), 0);
  FleetRead(
      static_cast<int>(refs.size()), kFleetReadParallel,
      [&](int index, const FleetCancel&) {
        const size_t i = static_cast<size_t>(index);
        // The turn ends with this one read. A caller that writes later must take the turn again
        // and cannot assume that the device is still as it was read.
        DeviceTurn turn(turns, refs[i].key);
        if (!turn.Held()) {
          (*busy)[i] = 1;
          return 0;
        }
        ReadSettings(&(*devices)[i]);
        return 0;
      },
      nullptr, nullptr);
}

Json SavedJson(const SavedDevice& saved) {
  return {{"kind", KindWord(saved.kind)},
          {"name", saved.name},
          {"ip", FormatDottedQuad(saved.ip)},
          {"mac", FormatMacAddress(saved.mac)}};
}

}  // namespace

// upgrades_ is built from emit_ after the parameter was moved into it, so emit_ must be declared
// before upgrades_ in the class: members are initialised in that order, not in the order written
// here.
LinkDeviceChanges::LinkDeviceChanges(std::function<void(StoredEvent)> emit)
    : emit_(std::move(emit)), upgrades_(&turns_, emit_) {}

LinkDeviceChanges::~LinkDeviceChanges() = default;

void LinkDeviceChanges::Emit(const std::string& what, const std::string& device, std::string before,
                             std::string after, const Caller& caller) {
  // Calling an empty std::function would throw, so without a listener the event is dropped.
  if (!emit_) return;
  StoredEvent event;
  event.device = device;
  event.what = what;
  event.before = std::move(before);
  event.after = std::move(after);
  event.token = caller.token;
  emit_(event);
}

ChangeReply LinkDeviceChanges::PatchSettings(const DeviceRef& device, const nlohmann::json& body,
                                             const Caller& caller) {
  SettingPlan plan;
  std::string error;
  // Checked before the turn is taken, so bad input is answered at once even while another change
  // holds the device.
  if (!PatchSettingPlan(device.kind, body, &plan, &error)) return BadInput(error);
  DeviceTurn turn(&turns_, device.key);
  if (!turn.Held()) return BusyReply(device);
  ConcurrentTransactionScope concurrent;
  // Read first: the event says what the values were, and a device that
  // does not answer gets no writes.
  InventoryDevice before = UnreadDevice(device);
  ReadSettings(&before);
  // Relies on an unanswered report holding at least one failure. Other failed reads do not stop
  // the change; their settings are just missing from the differences.
  if (before.report.unanswered) return FailureReply(device, before.report.failures.front());
  std::vector<std::string> written;
  const WriteOutcome outcome =
      ApplySettingPlan(device.kind, device.ip.data(), plan,
                       [&](const std::string& done) { written.push_back(done); });
  // The first write failed, so there is nothing to record: no read-back and no event, just the
  // plain error.
  if (!outcome.ok && written.empty()) return FailureReply(device, outcome.failure);

  // Also after a write that failed half-way: what did change is recorded.
  InventoryDevice after = UnreadDevice(device);
  // A full read rather than ReadSettings, because this reading becomes the reply's device and goes
  // to the watcher; SettingDifferences skips the status keys.
  ReadInventoryDevice(&after);
  const auto [was, is] = SettingDifferences(before, after);
  // Writing values the device already held succeeds but changes nothing, and then no event is
  // sent.
  if (!is.empty()) Emit("settings", device.key, Text(was), Text(is), caller);
  ChangeReply reply;
  if (outcome.ok) {
    reply.body = AsJson(DeviceJson(after, {}));
    reply.body["written"] = written;
  } else {
    // FailureReply replaces the whole reply, so it must come before the keys added beside its
    // "error". If the group was written and the next write got no answer, the client sees 504 with
    // one entry in "written" and the device as it now is.
    reply = FailureReply(device, outcome.failure);
    reply.body["written"] = written;
    reply.body["device"] = AsJson(DeviceJson(after, {}));
  }
  reply.readBack.push_back(after);
  return reply;
}

// The common path of Reboot and FactoryReset. The event is sent only once the device took the
// command, with empty before and after, and the reply carries no read-back.
ChangeReply LinkDeviceChanges::Action(const DeviceRef& device, bool factoryReset,
                                      const Caller& caller) {
  DeviceTurn turn(&turns_, device.key);
  if (!turn.Held()) return BusyReply(device);
  ConcurrentTransactionScope concurrent;
  const int result = factoryReset ? FactoryResetDevice(device.kind, device.ip.data())
                                  : RebootDevice(device.kind, device.ip.data());
  if (result < 0) {
    // LastLinkCause tells of this thread's last transaction, so it must be asked before anything
    // else is sent to a device.
    return FailureReply(
        device, {factoryReset ? FactoryResetOperation(device.kind) : RebootOperation(device.kind),
                 result, LastLinkCause()});
  }
  Emit(factoryReset ? "factory-reset" : "reboot", device.key, "", "", caller);
  return {200,
          {{"message", FormatDottedQuad(device.ip) +
                           (factoryReset ? ": factory reset accepted" : ": reboot accepted")}},
          {}};
}

ChangeReply LinkDeviceChanges::Reboot(const DeviceRef& device, const Caller& caller) {
  return Action(device, false, caller);
}

ChangeReply LinkDeviceChanges::FactoryReset(const DeviceRef& device, const nlohmann::json& body,
                                            const Caller& caller) {
  // A reset loses every setting: it is never the result of a missing or
  // mistyped field.
  const bool confirmed = body.is_object() && body.contains("confirm") &&
                         body["confirm"].is_boolean() && body["confirm"].get<bool>();
  // The string "true" and the number 1 are refused too: only the JSON boolean passes.
  if (!confirmed) return BadInput(R"(a factory reset needs {"confirm": true}; nothing was sent)");
  return Action(device, true, caller);
}

ChangeReply LinkDeviceChanges::Route(const DeviceRef& receiver, const DeviceRef& transmitter,
                                     const Caller& caller) {
  // Checks both kinds before anything is sent, so swapped ids are answered with 400 and the wrong
  // device is never written to.
  for (const auto& [device, kind] : {std::pair{&receiver, DeviceKind::Receiver},
                                     std::pair{&transmitter, DeviceKind::Transmitter}}) {
    if (device->kind != kind) {
      return BadInput(FormatDottedQuad(device->ip) + " is a " + KindName(device->kind) +
                      ", not a " + KindName(kind) + "; nothing was written");
    }
  }
  // The transmitter is only read, but in an upgrade it may not answer.
  if (Busy(transmitter.key)) return BusyReply(transmitter);
  DeviceTurn turn(&turns_, receiver.key);
  if (!turn.Held()) return BusyReply(receiver);
  ConcurrentTransactionScope concurrent;
  uint16_t before = 0;
  // The old group is needed for the event, and a receiver that fails this read is not written to.
  const int result = RxGetGroupId(receiver.ip.data(), &before);
  if (result < 0) return FailureReply(receiver, {"RxGetGroupId", result, LastLinkCause()});
  const RouteOutcome outcome = RouteReceiver(receiver.ip.data(), transmitter.ip.data());
  if (outcome.result != 0) {
    // The cause is the failed step's, the last transaction of this thread.
    const CommandFailure failure{nullptr, outcome.result, LastLinkCause()};
    // The failure above has no operation because only its result and cause are used, for the
    // status; the words come from the outcome's message.
    return {FailureStatus(failure), {{"error", "route failed: " + outcome.message}}, {}};
  }
  InventoryDevice after = UnreadDevice(receiver);
  ReadInventoryDevice(&after);
  // Routing a receiver to the group it is already in answers 200 like any other route but sends no
  // event.
  if (before != outcome.group) {
    Emit("route", receiver.key, Text(Json{{"group", before}}),
         Text(Json{{"group", outcome.group},
                   {"tx", transmitter.key},
                   {"tx_ip", FormatDottedQuad(transmitter.ip)}}),
         caller);
  }
  return {200,
          {{"message", outcome.message},
           {"group", outcome.group},
           {"receiver", AsJson(DeviceJson(after, {}))}},
          {after}};
}

ChangeReply LinkDeviceChanges::Backup(const std::vector<DeviceRef>& devices) {
  if (devices.empty()) return BadInput("no devices to back up");
  std::vector<InventoryDevice> read;
  std::vector<char> busy;
  ReadInTurn(&turns_, devices, &read, &busy);
  SavedNetwork network;
  network.created = UtcTimeNow();
  bool unanswered = false;
  for (size_t i = 0; i < devices.size(); ++i) {
    SavedDevice saved;
    if (busy[i]) {
      network.warnings.push_back(Label(devices[i]) +
                                 ": a firmware upgrade is under way; not saved");
    } else if (!SaveDevice(read[i], &saved)) {
      // One silent device is enough to make the answer 504 if nothing at all can be saved.
      unanswered = unanswered || read[i].report.unanswered;
      network.warnings.push_back(Label(devices[i]) + " " + FailedReads(read[i]) + "; not saved");
    } else {
      // The device is still saved without its name; the warning tells the user that a restore will
      // not bring the name back.
      if (std::none_of(saved.assignments.begin(), saved.assignments.end(),
                       [](const std::string& a) { return a.rfind("name=", 0) == 0; })) {
        network.warnings.push_back(Label(devices[i]) +
                                   ": the name was not saved (control characters or not UTF-8)");
      }
      network.devices.push_back(saved);
    }
  }
  for (const std::string& duplicate : DuplicateMacWarnings(network))
    network.warnings.push_back(duplicate);
  // A backup of nothing is no backup: the caller keeps the one it has.
  if (network.devices.empty()) {
    // 409 only when upgrades hold all the devices. With one device busy and one silent, allBusy is
    // false and unanswered true, which gives 504. There is a first warning to quote, because the
    // list of devices is not empty and each one not saved has added a warning.
    const bool allBusy = std::all_of(busy.begin(), busy.end(), [](char b) { return b != 0; });
    return {allBusy      ? 409
            : unanswered ? 504
                         : 502,
            {{"error", "no device could be read: " + network.warnings.front()}},
            {}};
  }
  ChangeReply reply{200, Json::parse(BackupJson(network)), {}};
  for (const InventoryDevice& device : read) {
    // Takes in devices that were read but could not be saved too; those an upgrade holds were
    // never read and stay out.
    if (device.read) reply.readBack.push_back(device);
  }
  return reply;
}

ChangeReply LinkDeviceChanges::Restore(const std::vector<DeviceRef>& known, const std::string& file,
                                       bool dryRun, const Caller& caller) {
  SavedNetwork network;
  std::vector<int> selected;
  std::string error;
  // The size is checked before parsing, so an oversized upload costs no parsing work.
  if (file.size() > kBackupMaxBytes) return BadInput("the file is too large for a backup");
  if (!ParseBackup(file, &network, &error) ||
      !SelectSavedDevices(network, RestoreOptions{}, &selected, &error)) {
    return BadInput(error);
  }
  if (selected.empty()) return BadInput("the backup holds no devices; nothing to restore");

  // Only the known devices the file has a MAC address of are read.
  std::set<MacAddress> savedMacs;
  for (const SavedDevice& saved : network.devices) savedMacs.insert(saved.mac);
  std::vector<DeviceRef> candidates;
  for (const DeviceRef& ref : known) {
    MacAddress mac{};
    // A known device whose MAC address text does not parse cannot be matched and is passed over.
    if (ParseMacAddress(ref.mac, mac.data()) && savedMacs.count(mac)) candidates.push_back(ref);
  }
  std::vector<InventoryDevice> found;
  std::vector<char> busy;
  // From here found and busy run parallel to candidates: the same index means the same device in
  // all three.
  ReadInTurn(&turns_, candidates, &found, &busy);
  // In each target, saved is an index into network.devices and found one into found, and so into
  // candidates; a negative found means that no device matched.
  const std::vector<RestoreTarget> targets =
      MatchSavedDevices(network, selected, RestoreOptions{}, found);

  // One device of the answer. It is failed, or matches when its plan is empty, or else differs;
  // the write pass changes failed and the outcome, and the count at the end relies on both failed
  // and plan.
  struct Entry {
    RestoreTarget target;
    UpdatePlan plan;
    Json json;
    bool failed = false;
  };
  std::vector<Entry> entries;
  for (const RestoreTarget& target : targets) {
    Entry entry{target,
                {},
                {{"saved", SavedJson(network.devices[static_cast<size_t>(target.saved)])}},
                false};
    const SavedDevice& saved = network.devices[static_cast<size_t>(target.saved)];
    // A busy device was left unread, so the matching has no reading of it to go by. Looking it up
    // here by MAC address lets the outcome name the upgrade as the reason. The pointer difference
    // gives the candidate's index, which is also its index in busy.
    const auto busyOne =
        std::find_if(candidates.begin(), candidates.end(), [&](const DeviceRef& ref) {
          MacAddress mac{};
          return busy[static_cast<size_t>(&ref - candidates.data())] &&
                 ParseMacAddress(ref.mac, mac.data()) && mac == saved.mac;
        });
    if (target.found < 0) {
      entry.failed = true;
      entry.json["outcome"] =
          busyOne != candidates.end() ? "a firmware upgrade is under way" : target.problem;
    } else {
      const InventoryDevice& device = found[static_cast<size_t>(target.found)];
      entry.json["device"] = candidates[static_cast<size_t>(target.found)].key;
      if (!device.report.Complete()) {
        // Differences against values that could not be read would be guesses.
        entry.failed = true;
        entry.json["outcome"] = FailedReads(device);
      } else {
        entry.plan = RestorePlan(saved, device, false);
        Json differences = Json::array();
        for (const RestoreDifference& row : RestoreDifferenceRows(saved, device, entry.plan)) {
          differences.push_back(
              {{"setting", row.setting}, {"on_device", row.onDevice}, {"in_file", row.inFile}});
        }
        entry.json["differences"] = differences;
        // "not written" is a starting value that the write pass below replaces with what happened.
        entry.json["outcome"] = entry.plan.Empty() ? "matches" : dryRun ? "differs" : "not written";
      }
    }
    entries.push_back(std::move(entry));
  }

  // One slot for each entry, made before the workers start, so that they need no lock between
  // them.
  std::vector<InventoryDevice> readBack(entries.size());
  std::vector<char> restored(entries.size(), 0);
  if (!dryRun) {
    FleetRun(
        static_cast<int>(entries.size()), kFleetDefaultParallel,
        [&](int index, const FleetCancel&) {
          Entry& entry = entries[static_cast<size_t>(index)];
          // Entries that failed in the read pass or already match are skipped and keep the outcome
          // they have.
          if (entry.failed || entry.plan.Empty()) return 0;
          const DeviceRef& ref = candidates[static_cast<size_t>(entry.target.found)];
          const InventoryDevice& before = found[static_cast<size_t>(entry.target.found)];
          const SavedDevice& saved = network.devices[static_cast<size_t>(entry.target.saved)];
          // The turn from the read pass is long given back, so an upgrade may have started since;
          // then this device is reported as failed and nothing is written to it.
          DeviceTurn turn(&turns_, ref.key);
          if (!turn.Held()) {
            entry.failed = true;
            entry.json["outcome"] = "a firmware upgrade is under way";
            return -1;
          }
          InventoryDevice& after = readBack[static_cast<size_t>(index)];
          // Starts from the earlier reading, so a value that the update does not refresh compares
          // as unchanged instead of showing up as a difference.
          after = before;
          const UpdateOutcome outcome = saved.kind == DeviceKind::Transmitter
                                            ? UpdateDevice(ref.ip.data(), entry.plan, &after.tx)
                                            : UpdateDevice(ref.ip.data(), entry.plan, &after.rx);
          if (outcome.readBack) after.report = *outcome.readBack;
          // Set also when a later write failed: the device has changed, so the watcher must get
          // its new state.
          restored[static_cast<size_t>(index)] = outcome.written > 0;
          if (outcome.written > 0) {
            const auto [was, is] = SettingDifferences(before, after);
            if (!is.empty()) Emit("settings", ref.key, Text(was), Text(is), caller);
          }
          const std::vector<std::string> mismatches = RestoreMismatches(saved, after, entry.plan);
          // Fails in three ways: a write failed, a value read back is not the one in the file, or
          // the read-back itself was incomplete. Writes that all went through are therefore not
          // enough for "restored".
          entry.failed = outcome.failure.has_value() || !mismatches.empty() ||
                         (outcome.readBack && !outcome.readBack->Complete());
          if (outcome.failure) {
            // If the third of five writes fails, the text ends "after 2 of 5 writes", which tells
            // the user that the device is partly restored.
            entry.json["outcome"] = OperationWords(outcome.failure->operation) + " failed (" +
                                    FailureWords(*outcome.failure) + ") after " +
                                    std::to_string(outcome.written) + " of " +
                                    std::to_string(entry.plan.steps.size()) + " writes";
          } else if (entry.failed) {
            // Only the first mismatch is given, to keep the outcome to one line.
            entry.json["outcome"] =
                mismatches.empty() ? "written, but the read-back failed" : mismatches.front();
          } else {
            entry.json["outcome"] = "restored";
          }
          return entry.failed ? -1 : 0;
        },
        nullptr, nullptr);
  }

  Json devices = Json::array();
  int differ = 0;
  int match = 0;
  int failed = 0;
  ChangeReply reply;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    // Failure is tested first, so a half-written device counts as failed and not as restored. Of
    // four entries with one failed, two with empty plans and one written in full, the counts are
    // failed 1, match 2 and restored 1.
    if (entry.failed) {
      ++failed;
    } else if (entry.plan.Empty()) {
      ++match;
    } else {
      ++differ;
    }
    // Goes by what was written, not by success, so a device can count as failed and still be in
    // readBack.
    if (restored[i]) reply.readBack.push_back(readBack[i]);
    devices.push_back(entry.json);
  }
  // The status stays 200 even when devices failed; a client has to look at "failed" and the
  // outcomes.
  reply.body = {{"dry_run", dryRun},
                {dryRun ? "differ" : "restored", differ},
                {"match", match},
                {"failed", failed},
                {"devices", devices}};
  return reply;
}

ChangeReply LinkDeviceChanges::StartUpgrade(UpgradeRequest request, const Caller& caller) {
  return upgrades_.Start(std::move(request), caller);
}

ChangeReply LinkDeviceChanges::UpgradeJob(const std::string& job) { return upgrades_.Get(job); }

ChangeReply LinkDeviceChanges::CancelUpgrade(const std::string& job, const Caller& caller) {
  return upgrades_.Cancel(job, caller);
}

// True only for the mark of an upgrade; a device whose turn is held by an ordinary change is not
// busy in this sense.
bool LinkDeviceChanges::Busy(const std::string& key) const { return turns_.Upgrading(key); }

std::unique_ptr<DeviceChanges> MakeDeviceChanges(std::function<void(StoredEvent)> emit) {
  return std::make_unique<LinkDeviceChanges>(std::move(emit));
}

}  // namespace zentrel::server
