// Stands in for the change operations until they are built: every change
// is answered 501, so the rest of the server links and runs.
#include "server/device_changes.h"

namespace zentrel::server {

namespace {

// The words sit under "error", the field ServerControl::Outcome reads, so a caller of that kind
// shows "not built" rather than a bare status.
ChangeReply NotBuilt() {
  ChangeReply reply;
  reply.status = 501;
  reply.body = {{"error", "not built"}};
  return reply;
}

// Keeps no state and looks at none of its arguments, so concurrent calls cannot disturb each other
// and no device is contacted.
class UnbuiltDeviceChanges : public DeviceChanges {
 public:
  ChangeReply PatchSettings(const DeviceRef&, const nlohmann::json&, const Caller&) override { return NotBuilt(); }
  ChangeReply Reboot(const DeviceRef&, const Caller&) override { return NotBuilt(); }
  ChangeReply FactoryReset(const DeviceRef&, const nlohmann::json&, const Caller&) override { return NotBuilt(); }
  ChangeReply Route(const DeviceRef&, const DeviceRef&, const Caller&) override { return NotBuilt(); }
  ChangeReply Backup(const std::vector<DeviceRef>&) override { return NotBuilt(); }
  ChangeReply Restore(const std::vector<DeviceRef>&, const std::string&, bool, const Caller&) override {
    return NotBuilt();
  }
  ChangeReply StartUpgrade(UpgradeRequest, const Caller&) override { return NotBuilt(); }
  ChangeReply UpgradeJob(const std::string&) override { return NotBuilt(); }
  ChangeReply CancelUpgrade(const std::string&, const Caller&) override { return NotBuilt(); }
  // No change ever runs here, so no device is ever held by one.
  bool Busy(const std::string&) const override { return false; }
};

}  // namespace

// The event callback is dropped unused, since no change takes place that could be reported. The
// caller owns the object.
std::unique_ptr<DeviceChanges> MakeDeviceChanges(std::function<void(StoredEvent)>) {
  return std::make_unique<UnbuiltDeviceChanges>();
}

}  // namespace zentrel::server
