// What the server's API changes on devices: settings, reboot, factory reset,
// routes, backup and restore, firmware upgrades.  The HTTP layer checks the
// token, resolves the ids of a request to devices it knows and hands them
// here; these calls talk to the devices and answer with the HTTP status and
// the JSON body of the reply.  Changes to one device take turns: two clients
// never interleave their writes to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_kind.h"
#include "devices/fleet_inventory.h"
#include "link/address_text.h"
#include "server/store/store.h"
#include "server/watch/device_ref.h"

namespace zentrel::server {

// Who asked: the name of the access token, recorded with the events.
struct Caller {
  std::string token;
};

struct ChangeReply {
  // 200 done, 202 accepted (a job), 400 bad input (nothing was sent to any
  // device), 404 no such job, 409 the device is busy (an upgrade), 502 the
  // device refused, 503 an upgrade's thread could not be started, 504 no
  // answer.
  int status = 200;
  nlohmann::json body;  // the answer, or {"error": "words"}
  // The devices as read back after the change, for the watcher to take in.
  std::vector<InventoryDevice> readBack;
};

// An upgrade as the API starts it: the image as uploaded, the kind it is
// for, the devices, how many at once.
struct UpgradeRequest {
  std::string image;
  DeviceKind kind = DeviceKind::Receiver;
  // A transmitter's encoder firmware rather than its own (the two kinds of
  // transmitter image travel under different firmware types).
  bool encoder = false;
  std::vector<DeviceRef> targets;
  int parallel = 4;  // 1 to kFleetMaxParallel
};

class DeviceChanges {
 public:
  virtual ~DeviceChanges() = default;

  // `body` is the request's JSON as parsed: an object with the keys and
  // values of the client's `set` ({"group": 12, "osd": "auto"}), all checked
  // before the first write with set's checks and words.  Every value may be
  // a JSON string as set takes it; the numbers (group, baud, fhd-bitrate,
  // hd-bitrate, sd-bitrate, output-path) may also be JSON numbers.
  // Answers the device as read back (device_json.h).  A write that fails
  // after others went through answers 502 or 504 with "written" (set's
  // assignments that were) and "device" beside "error".
  virtual ChangeReply PatchSettings(const DeviceRef& device, const nlohmann::json& body,
                                    const Caller& caller) = 0;
  // {"message": "10.0.0.5: reboot accepted"}.
  virtual ChangeReply Reboot(const DeviceRef& device, const Caller& caller) = 0;
  // Refused (400) unless body is {"confirm": true}.
  virtual ChangeReply FactoryReset(const DeviceRef& device, const nlohmann::json& body,
                                   const Caller& caller) = 0;
  // The receiver takes the transmitter's group ID: {"message", "group",
  // "receiver": the receiver as read back}.
  virtual ChangeReply Route(const DeviceRef& receiver, const DeviceRef& transmitter,
                            const Caller& caller) = 0;

  // The client's backup file of the devices given, its warnings naming the
  // devices not saved; 504 or 502 when none could be read.
  virtual ChangeReply Backup(const std::vector<DeviceRef>& devices) = 0;
  // A backup file's text restored onto the known devices it matches by MAC
  // address; with dryRun only the differences are answered.  200 once the
  // file is good: {"dry_run", "differ" (or "restored"), "match", "failed",
  // "devices": [{"saved", "device", "differences": [{"setting",
  // "on_device", "in_file"}], "outcome"}]}.
  virtual ChangeReply Restore(const std::vector<DeviceRef>& known, const std::string& file,
                              bool dryRun, const Caller& caller) = 0;

  // 202 with the job: {"job": ID, "state": "running", "cancelling",
  // "finished" or "cancelled", "firmware", "image_bytes", "parallel",
  // "succeeded", "failed", "devices": [{"key", "mac", "ip", "name",
  // "phase": "waiting", "uploading", "installing", "succeeded", "failed" or
  // "not-started", "position", "percent", "outcome", "succeeded"}]}.  GET
  // answers the same; DELETE answers it once the job has ended (200), or
  // 202 while an image already delivered is still followed.
  virtual ChangeReply StartUpgrade(UpgradeRequest request, const Caller& caller) = 0;
  virtual ChangeReply UpgradeJob(const std::string& job) = 0;
  virtual ChangeReply CancelUpgrade(const std::string& job, const Caller& caller) = 0;

  // Whether an upgrade holds the device (the watcher leaves it unpolled).
  virtual bool Busy(const std::string& key) const = 0;
};

// The changes made over the device link (link_device_changes.h).  `emit`
// hears of every change ("settings", "route", "reboot", "factory-reset",
// "upgrade"); it is called from the threads of requests and of upgrade jobs
// alike, so it must be safe to call from any thread, and it must not call
// back into the object.
std::unique_ptr<DeviceChanges> MakeDeviceChanges(std::function<void(StoredEvent)> emit);

}  // namespace zentrel::server
