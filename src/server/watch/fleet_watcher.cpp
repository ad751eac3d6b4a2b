/*
 * Keeps the map of known devices current and turns differences between readings into events, store
 * records and a new snapshot. Run decides when ScanOnce and PollOnce go; both do their network
 * reads without lock_, then take it to merge the results: full readings go through Apply, a bare
 * status is merged by PollOnce itself. Apply, MarkOffline, Emit and Save run with lock_ held, and
 * so does Publish outside the constructor. Where both are needed, lock_ is taken before
 * snapshotLock_; runLock_ guards stop_ and the wait. LoadStored belongs before Start, and
 * RequestStop before Stop.
 */
#include "server/watch/fleet_watcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <set>

#include "devices/device_json.h"
#include "devices/fleet_conflicts.h"
#include "devices/json_text.h"
#include "devices/status_cycle.h"
#include "devices/wire_text.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/address_text.h"

namespace zentrel::server {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Keys of a reading that are the device's status rather than its settings.
const char* const kStatusKeys[] = {"lan", "video_lock", "hdcp"};
// Keys that are neither settings nor status: where it was reached, what the
// reads managed, the feeding transmitter (status), the route (its own event).
const char* const kNotSettingKeys[] = {"lan",     "video_lock",  "hdcp",  "tx_ip",
                                       "tx_name", "read_status", "group", "ip"};
constexpr auto kPruneEvery = std::chrono::hours(1);

// Nothing when the address could not be read; ScanOnce then treats the device like one that gave
// no answer.
std::optional<std::string> MacOf(const InventoryDevice& device) {
  const Field<MacAddress>& mac =
      device.kind == DeviceKind::Transmitter ? device.tx.macAddress : device.rx.macAddress;
  if (!mac.read) return std::nullopt;
  return FormatMacAddress(mac.value);
}

// The device's JSON with the reads' state moved out of the way of the
// server's own "status".
Json ReadingOf(const InventoryDevice& device) {
  Json reading = DeviceJson(device, {});
  if (reading.contains("status")) {
    Json state = reading["status"];
    reading.erase("status");
    reading["read_status"] = state;
  }
  return reading;
}

// The values of the keys that changed between two readings, both sides
// (a value the new reading could not read is no change).
bool Differences(const Json& before, const Json& after, const std::vector<std::string>& keys,
                 Json* was, Json* now) {
  *was = Json::object();
  *now = Json::object();
  for (const std::string& key : keys) {
    // The key is looked for first because the const operator[] must not be used on a missing one.
    // A key missing from `after` becomes null and is skipped; one missing from `before` is
    // reported as changed from null. With {"a":1,"b":2} before and {"a":1,"b":3} after, *was is
    // {"b":2} and *now is {"b":3}.
    const Json& next = after.contains(key) ? after[key] : Json();
    if (next.is_null()) continue;
    const Json& last = before.contains(key) ? before[key] : Json();
    if (last == next) continue;
    (*was)[key] = last;
    (*now)[key] = next;
  }
  return !now->empty();
}

// Whatever is not listed in kNotSettingKeys counts as a setting, so a key newly added to the
// device's JSON shows up in settings events unless it is listed there.
std::vector<std::string> SettingKeys(const Json& reading) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : reading.items()) {
    bool setting = true;
    for (const char* other : kNotSettingKeys) setting = setting && key != other;
    if (setting) keys.push_back(key);
  }
  return keys;
}

bool SameIp(const InventoryDevice& device, const uint8_t ip[4]) {
  return std::memcmp(device.found.deviceIp, ip, 4) == 0;
}

uint32_t IpValue(const uint8_t ip[4]) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

}  // namespace

DeviceRef KnownDevice::Ref() const {
  DeviceRef ref;
  ref.key = key;
  ref.mac = mac;
  std::memcpy(ref.ip.data(), device.found.deviceIp, 4);
  ref.kind = device.kind;
  // A name that was not read may be absent or null; both give an empty string here.
  ref.name = reading.contains("name") && reading["name"].is_string()
                 ? reading["name"].get<std::string>()
                 : "";
  return ref;
}

FleetWatcher::FleetWatcher(Store* store, EventLog* events, const WatchSettings& settings, FILE* log)
    : store_(store), events_(events), settings_(settings), log_(log) {
  // An empty snapshot from the start, so Snapshot never returns null.
  Publish();
}

FleetWatcher::~FleetWatcher() {
  // The stop has to be asked for first: Stop joins the thread, and Run leaves its loop only once
  // stop_ is set.
  RequestStop();
  Stop();
}

// Call it before Start: an entry loaded here replaces one of the same key, and would turn a device
// already read back to offline.
void FleetWatcher::LoadStored() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const StoredDevice& stored : store_->Devices()) {
    KnownDevice known;
    known.key = stored.key;
    known.mac = stored.mac;
    known.device.kind = stored.kind == "rx" ? DeviceKind::Receiver : DeviceKind::Transmitter;
    known.device.found.deviceKind = stored.kind == "rx" ? kKindReceiver : kKindTransmitter;
    ParseDottedQuad(stored.ip, known.device.found.deviceIp);
    // The length is capped at the field's size, so a longer stored name is cut rather than written
    // past it.
    std::memcpy(known.device.found.deviceName, stored.name.data(),
                std::min(stored.name.size(), sizeof known.device.found.deviceName));
    // With exceptions turned off, text that is no JSON gives a discarded value, which is not an
    // object. The next line makes that an empty object, because value(), used on readings later,
    // throws on anything else.
    known.reading = Json::parse(stored.reading, nullptr, false);
    if (!known.reading.is_object()) known.reading = Json::object();
    // Makes the first answered poll read the whole device, not just its status, and makes Apply
    // save the result even if nothing differs.
    known.fromStore = true;
    known.presence = Presence::Offline;
    known.lastSeenMs = stored.lastSeenMs;
    known_[known.key] = std::move(known);
  }
  Publish();
}

void FleetWatcher::Start() {
  {
    std::lock_guard<std::mutex> guard(runLock_);
    stop_ = false;
  }
  // The outer Guarded catches what Run throws outside its steps. Such a throw ends the watching
  // with a log line; leaving the thread's function, it would end the process through
  // std::terminate.
  thread_ = std::thread([this] { Guarded("thread", [this] { Run(); }); });
}

void FleetWatcher::RequestStop() {
  {
    // stop_ changes under the lock Run waits with, so the wake-up cannot fall between Run's test
    // of stop_ and its going to sleep.
    std::lock_guard<std::mutex> guard(runLock_);
    stop_ = true;
  }
  cancel_.Request();
  wake_.notify_all();
}

void FleetWatcher::Stop() {
  // Joined before lock_ is taken, since a step under way may need that lock to finish. The
  // joinable test allows a second call, as from the destructor, and a watcher that was never
  // started.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  // A device whose reading stays the same is not saved at each poll, so its newer lastSeenMs
  // reaches the store here.
  for (const auto& [key, known] : known_) Save(known);
}

template <class Step>
void FleetWatcher::Guarded(const char* what, Step step) {
  // Whatever a device sent or a store did, the watcher keeps watching: the
  // step is given up and the next one runs at its time.
  try {
    step();
  } catch (const std::exception& error) {
    if (log_ != nullptr) {
      std::fprintf(log_, "server: the fleet watcher's %s failed and was given up: %s\n", what,
                   error.what());
      std::fflush(log_);
    }
  } catch (...) {
    if (log_ != nullptr) {
      std::fprintf(log_, "server: the fleet watcher's %s failed and was given up\n", what);
      std::fflush(log_);
    }
  }
}

void FleetWatcher::Run() {
  auto nextScan = Clock::now();
  auto nextPoll = nextScan + std::chrono::seconds(settings_.pollEverySeconds);
  // Pruning and the first scan are both due at once; the first poll comes an interval later.
  auto nextPrune = nextScan;
  std::unique_lock<std::mutex> guard(runLock_);
  while (!stop_) {
    const auto now = Clock::now();
    // Released while the steps run, so that RequestStop can set stop_ without waiting for a scan
    // to end.
    guard.unlock();
    if (now >= nextPrune) {
      Guarded("pruning of the history", [this] { events_->Prune(settings_.keepDays); });
      nextPrune = now + kPruneEvery;
    }
    if (now >= nextScan) {
      Guarded("scan", [this] { ScanOnce(); });
      // The scan's reads include a status cycle: the next poll counts from here.
      nextScan = Clock::now() + std::chrono::seconds(settings_.scanEverySeconds);
      // With the default 60 and 10 seconds, a scan that ends at second 5 puts the next poll at 15
      // and the next scan at 65. The times are set even when the step threw, so a failing step is
      // tried again only after its interval.
      nextPoll = Clock::now() + std::chrono::seconds(settings_.pollEverySeconds);
    } else if (now >= nextPoll) {
      Guarded("poll", [this] { PollOnce(); });
      nextPoll = Clock::now() + std::chrono::seconds(settings_.pollEverySeconds);
    }
    guard.lock();
    // The predicate is tested before sleeping too, so a stop asked for during a step ends the loop
    // at once.
    wake_.wait_until(guard, std::min({nextScan, nextPoll, nextPrune}), [this] { return stop_; });
  }
}

// ScanOnce and PollOnce ask this with lock_ held, so the callback must not call LoadStored,
// TakeReadBack or Stop, which take the same lock; Snapshot is fine.
bool FleetWatcher::IsBusy(const std::string& key) const { return busy_ && busy_(key); }

void FleetWatcher::ScanOnce() {
  const auto start = Clock::now();
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  // A setting of 0 or less counts as 1: it passes 1000, and the default 3 passes 3000.
  DeviceScan(kScanAllKinds, std::max(1, settings_.scanSeconds) * 1000);
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  DeviceInfoGetAll(1, &transmitters);
  DeviceInfoGetAll(0, &receivers);
  std::vector<InventoryDevice> found = InventoryFromScan(transmitters, receivers);
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  // A scan cut short returns before the merge, so devices it did not get to are not counted as
  // missed.
  if (cancel_.Requested()) return;

  // An upgrade holds some devices: they are neither read nor counted missing.
  std::vector<Ipv4Address> busyIps;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [key, known] : known_) {
      if (!IsBusy(key)) continue;
      Ipv4Address ip;
      std::memcpy(ip.data(), known.device.found.deviceIp, 4);
      busyIps.push_back(ip);
      known.missedScans = 0;
    }
  }
  // Matched by address, because the MAC address that makes the key is read only further down.
  std::erase_if(found, [&](const InventoryDevice& device) {
    return std::any_of(busyIps.begin(), busyIps.end(),
                       [&](const Ipv4Address& ip) { return SameIp(device, ip.data()); });
  });

  ReadInventory(&found, kFleetReadParallel, nullptr, &cancel_);
  if (cancel_.Requested()) return;
  // Made from the devices just read, so devices left out as busy do not figure in the warnings.
  const std::vector<FleetMember> members = MembersOf(found);
  const Json warnings = FleetWarningsJson(members, FindFleetConflicts(members));

  std::lock_guard<std::mutex> guard(lock_);
  warnings_ = warnings;
  // Counted over all answers before any key is made, since the first of two devices sharing a MAC
  // address must already get the longer key.
  std::map<std::string, int> macCount;
  for (const InventoryDevice& device : found) {
    if (const auto mac = MacOf(device); mac && StateOf(device) != InventoryState::NoAnswer)
      ++macCount[*mac];
  }
  std::set<std::string> seen;
  for (const InventoryDevice& device : found) {
    const auto mac = MacOf(device);
    if (!mac || StateOf(device) == InventoryState::NoAnswer) {
      // It answered the scan but not the reads: as a poll without an answer.
      for (auto& [key, known] : known_) {
        if (SameIp(known.device, device.found.deviceIp)) {
          // Marked as seen so that the loop over missed scans below leaves it alone; it goes
          // offline now, not after three scans.
          seen.insert(key);
          MarkOffline(&known);
        }
      }
      continue;
    }
    const bool conflict = macCount[*mac] > 1;
    const std::string key = conflict ? *mac + "@" + FormatDottedQuad(device.found.deviceIp) : *mac;
    Apply(key, *mac, device, conflict ? Presence::Conflict : Presence::Online, true);
    seen.insert(key);
  }
  for (auto& [key, known] : known_) {
    if (seen.count(key) || IsBusy(key)) continue;
    // The count goes 1, 2, 3 and the third miss marks it offline; a full reading taken in by Apply
    // sets it back to 0.
    if (++known.missedScans >= kMissedScansOffline) MarkOffline(&known);
  }
  ++counters_.scans;
  counters_.lastScanSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  Publish();
}

void FleetWatcher::PollOnce() {
  const auto start = Clock::now();
  struct Target {
    std::string key;
    InventoryDevice device;
    bool fullRead = false;  // known from the store only: read it all once it answers
  };
  std::vector<Target> targets;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [key, known] : known_) {
      if (IsBusy(key)) continue;
      // Copied, so that the reads below run without lock_ and never touch known_.
      targets.push_back(Target{key, known.device, known.fromStore});
    }
  }
  // char and not bool: std::vector<bool> packs its elements into shared words, and parallel reads
  // writing neighbouring elements would race.
  std::vector<char> answered(targets.size(), 0);
  FleetRead(
      static_cast<int>(targets.size()), kFleetReadParallel,
      [&](int index, const FleetCancel&) {
        Target& target = targets[static_cast<size_t>(index)];
        target.device.status = ReadDeviceStatus(target.device.kind, target.device.found.deviceIp);
        answered[static_cast<size_t>(index)] = target.device.status.lanStatus.read;
        if (answered[static_cast<size_t>(index)] && target.fullRead)
          ReadInventoryDevice(&target.device);
        return 0;
      },
      nullptr, &cancel_);
  if (cancel_.Requested()) return;

  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < targets.size(); ++i) {
    // Looked up again by key, as the lock was free during the reads.
    auto it = known_.find(targets[i].key);
    if (it == known_.end()) continue;
    KnownDevice& known = it->second;
    if (!answered[i]) {
      ++counters_.statusUnanswered;
      MarkOffline(&known);
      continue;
    }
    ++counters_.statusAnswered;
    // Only keys of devices in conflict hold an '@', so the key tells which presence an answer
    // restores.
    const Presence presence =
        known.key.find('@') != std::string::npos ? Presence::Conflict : Presence::Online;
    if (targets[i].fullRead) {
      // Apply emits the events and saves, so the status merge below is skipped.
      Apply(known.key, known.mac, targets[i].device, presence, true);
      continue;
    }
    if (known.presence == Presence::Offline) Emit(known, kEventOnline, nullptr, nullptr);
    const Json status = DeviceStatusJson(targets[i].device.status);
    Json before;
    Json after;
    if (Differences(known.reading, status, {"lan", "video_lock", "hdcp"}, &before, &after)) {
      Emit(known, kEventStatus, before, after);
    }
    // A new tx_ip is saved although it makes no event of its own. Differences leaves `after` an
    // empty object when nothing changed, which empty() relies on.
    const bool changed = known.presence != presence ||
                         known.reading.value("tx_ip", Json()) != status.value("tx_ip", Json()) ||
                         !after.empty();
    // Only the keys of the status are replaced; the settings stay as last read in full.
    for (const auto& [key, value] : status.items()) known.reading[key] = value;
    known.device.status = targets[i].device.status;
    known.presence = presence;
    known.lastSeenMs = NowMs();
    if (changed) Save(known);
  }
  ++counters_.polls;
  counters_.lastPollSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  Publish();
}

void FleetWatcher::TakeReadBack(const std::vector<InventoryDevice>& devices) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const InventoryDevice& device : devices) {
    for (auto& [key, known] : known_) {
      if (!SameIp(known.device, device.found.deviceIp) || known.device.kind != device.kind)
        continue;
      // A device that did not answer the read-back keeps its old reading and presence; the next
      // poll or scan judges it.
      if (StateOf(device) == InventoryState::NoAnswer) break;
      Apply(key, known.mac, device,
            known.presence == Presence::Conflict ? Presence::Conflict : Presence::Online, false);
      break;
    }
  }
  Publish();
}

void FleetWatcher::Apply(const std::string& key, const std::string& mac,
                         const InventoryDevice& device, Presence presence, bool emit) {
  Json reading = ReadingOf(device);
  auto it = known_.find(key);
  if (it == known_.end()) {
    KnownDevice known;
    known.key = key;
    known.mac = mac;
    known.device = device;
    known.reading = reading;
    known.presence = presence;
    known.lastSeenMs = NowMs();
    // Without `emit`, a new device is still saved and kept, just not announced.
    if (emit) Emit(known, kEventFound, nullptr, reading);
    Save(known);
    known_[key] = std::move(known);
    return;
  }
  KnownDevice& known = it->second;
  if (emit) {
    // Compared with the old presence, which is overwritten only below. A device returning from
    // offline into a conflict gets both this event and the next.
    if (known.presence == Presence::Offline && presence != Presence::Offline)
      Emit(known, kEventOnline, nullptr, nullptr);
    if (presence == Presence::Conflict && known.presence != Presence::Conflict) {
      Emit(known, kEventConflict, nullptr, Json{{"ip", reading["ip"]}});
    }
    Json before;
    Json after;
    if (Differences(known.reading, reading, SettingKeys(reading), &before, &after)) {
      Emit(known, kEventSettings, before, after);
    }
    // `before` and `after` can be reused because Differences empties both first.
    if (Differences(known.reading, reading, {"group"}, &before, &after))
      Emit(known, kEventRoute, before, after);
    if (Differences(known.reading, reading, {"lan", "video_lock", "hdcp"}, &before, &after)) {
      Emit(known, kEventStatus, before, after);
    }
  }
  // Worked out before the old values are overwritten. The time last seen is left out, so an
  // unchanged device costs no write.
  const bool changed = known.reading != reading || known.presence != presence || known.fromStore;
  known.device = device;
  known.reading = reading;
  known.fromStore = false;
  known.presence = presence;
  known.lastSeenMs = NowMs();
  known.missedScans = 0;
  if (changed) Save(known);
}

void FleetWatcher::MarkOffline(KnownDevice* known) {
  // Repeated misses end here, so going offline gives one event and one save until the device
  // answers again.
  if (known->presence == Presence::Offline) return;
  known->presence = Presence::Offline;
  Emit(*known, kEventOffline, nullptr, nullptr);
  Save(*known);
}

void FleetWatcher::Emit(const KnownDevice& known, const char* what, Json before, Json after) {
  StoredEvent event;
  event.device = known.key;
  event.what = what;
  // A null side leaves the event's text empty instead of writing the word null.
  if (!before.is_null()) event.before = JsonText(before);
  if (!after.is_null()) event.after = JsonText(after);
  events_->Add(std::move(event));
}

void FleetWatcher::Save(const KnownDevice& known) {
  StoredDevice stored;
  stored.key = known.key;
  stored.mac = known.mac;
  stored.ip = FormatDottedQuad(known.device.found.deviceIp);
  stored.kind = KindWord(known.device.kind);
  // The name comes from the reading, so after a rename the record follows what the device last
  // reported.
  stored.name = known.reading.contains("name") && known.reading["name"].is_string()
                    ? known.reading["name"].get<std::string>()
                    : std::string();
  stored.reading = JsonText(known.reading);
  stored.lastSeenMs = known.lastSeenMs;
  store_->PutDevice(stored);
}

void FleetWatcher::Publish() {
  // counters_ carries only the numbers; the devices and warnings are filled in on this copy.
  auto snapshot = std::make_shared<FleetSnapshot>(counters_);
  snapshot->warnings = warnings_;
  snapshot->devices.reserve(known_.size());
  for (const auto& [key, known] : known_) snapshot->devices.push_back(known);
  std::sort(snapshot->devices.begin(), snapshot->devices.end(),
            [](const KnownDevice& a, const KnownDevice& b) {
              if (a.device.kind != b.device.kind) return a.device.kind == DeviceKind::Transmitter;
              const uint32_t ipA = IpValue(a.device.found.deviceIp);
              const uint32_t ipB = IpValue(b.device.found.deviceIp);
              // The key breaks ties between entries at one address, so the order stays the same
              // from one snapshot to the next.
              return ipA != ipB ? ipA < ipB : a.key < b.key;
            });
  // A receiver names the transmitter it shows, as the server knows it now.
  for (KnownDevice& receiver : snapshot->devices) {
    if (receiver.device.kind != DeviceKind::Receiver || !receiver.reading.contains("tx_ip"))
      continue;
    const Json& txIp = receiver.reading["tx_ip"];
    // Stays null when no known transmitter has that address, which also clears a name left from an
    // earlier route.
    Json name = nullptr;
    for (const KnownDevice& other : snapshot->devices) {
      if (other.device.kind == DeviceKind::Transmitter && txIp.is_string() &&
          other.reading.value("ip", Json()) == txIp) {
        name = other.reading.value("name", Json());
        break;
      }
    }
    // Written to the snapshot's copy, not to known_. txIp must not be used after this:
    // ordered_json keeps its members in a vector, and adding one can move them.
    receiver.reading["tx_name"] = name;
  }
  // Held just for the swap, so readers never wait for the sorting above. Whoever still holds the
  // old snapshot keeps it alive through its shared_ptr.
  std::lock_guard<std::mutex> guard(snapshotLock_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<const FleetSnapshot> FleetWatcher::Snapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  return snapshot_;
}

}  // namespace zentrel::server
