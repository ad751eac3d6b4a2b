// A stand-in for the change operations that records every call: the
// server's tests check which requests reach the devices' layer, with which
// devices, and that refused ones never do.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/changes/device_changes.h"

namespace zentrel::server::test {

// Every change operation is reduced to an operation name, a device list and a JSON body, and
// handed to Record, which stores them and returns a ready-made success, so no device is touched. A
// test sets the busy keys and read-back devices, sends its requests, then looks at Calls. One
// mutex guards all of that state, because the server may call in on other threads than the test's.
class RecordingChanges : public DeviceChanges {
 public:
  struct Call {
    std::string operation;
    std::vector<DeviceRef> devices;
    nlohmann::json body;
    std::string token;
  };

  // Returns a copy taken under the lock, so a test can walk it while further calls arrive.
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  // Forgets the calls only; busy keys and read-back devices stay set.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }
  void SetBusy(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    busy_.insert(key);
  }
  // Devices the next calls answer with as read back.
  void SetReadBack(std::vector<InventoryDevice> devices) {
    std::lock_guard<std::mutex> guard(lock_);
    readBack_ = std::move(devices);
  }

  ChangeReply PatchSettings(const DeviceRef& device, const nlohmann::json& body,
                            const Caller& caller) override {
    return Record("settings", {device}, body, caller);
  }
  ChangeReply Reboot(const DeviceRef& device, const Caller& caller) override {
    return Record("reboot", {device}, nullptr, caller);
  }
  ChangeReply FactoryReset(const DeviceRef& device, const nlohmann::json& body,
                           const Caller& caller) override {
    return Record("factory-reset", {device}, body, caller);
  }
  ChangeReply Route(const DeviceRef& receiver, const DeviceRef& transmitter,
                    const Caller& caller) override {
    // The receiver comes first: devices[0] is the receiver, devices[1] the transmitter.
    return Record("route", {receiver, transmitter}, nullptr, caller);
  }
  ChangeReply Backup(const std::vector<DeviceRef>& devices) override {
    return Record("backup", devices, nullptr, {});
  }
  ChangeReply Restore(const std::vector<DeviceRef>& known, const std::string& file, bool dryRun,
                      const Caller& caller) override {
    // With exceptions off, a file that is not JSON is recorded as a discarded value instead of
    // throwing.
    return Record(dryRun ? "restore-dry-run" : "restore", known,
                  nlohmann::json::parse(file, nullptr, false), caller);
  }
  ChangeReply StartUpgrade(UpgradeRequest request, const Caller& caller) override {
    // Only the image's size is recorded, not its bytes. The status and body from Record are then
    // replaced by those of a started job, while its readBack stays.
    ChangeReply reply = Record("upgrade", request.targets,
                               {{"kind", KindWord(request.kind)},
                                {"parallel", request.parallel},
                                {"bytes", request.image.size()}},
                               caller);
    reply.status = 202;
    reply.body = {{"job", "job-1"}};
    return reply;
  }
  ChangeReply UpgradeJob(const std::string& job) override {
    // The job is kept in the operation name, so asking for "job-1" is recorded as "job job-1".
    return Record("job " + job, {}, nullptr, {});
  }
  ChangeReply CancelUpgrade(const std::string& job, const Caller& caller) override {
    return Record("cancel " + job, {}, nullptr, caller);
  }
  bool Busy(const std::string& key) const override {
    std::lock_guard<std::mutex> guard(lock_);
    return busy_.count(key) > 0;
  }

 private:
  ChangeReply Record(const std::string& operation, std::vector<DeviceRef> devices,
                     nlohmann::json body, const Caller& caller) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(Call{operation, std::move(devices), std::move(body), caller.token});
    ChangeReply reply;
    reply.status = 200;
    reply.body = {{"done", operation}};
    reply.readBack = readBack_;
    return reply;
  }

  // Mutable so that the const Calls and Busy can lock it.
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  std::set<std::string> busy_;
  std::vector<InventoryDevice> readBack_;
};

}  // namespace zentrel::server::test
