// The server's changes to devices, made over the device link: each change
// checks everything it was given before the first request, takes its
// device's turn (device_turns.h) for the whole change including its
// read-back, runs its transactions beside other devices' changes, and
// tells the event log what changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/changes/device_changes.h"
#include "server/changes/device_turns.h"
#include "server/changes/upgrade_jobs.h"

namespace zentrel::server {

class LinkDeviceChanges : public DeviceChanges {
 public:
  explicit LinkDeviceChanges(std::function<void(StoredEvent)> emit);
  // Stops and joins the upgrade jobs.
  ~LinkDeviceChanges() override;

  ChangeReply PatchSettings(const DeviceRef& device, const nlohmann::json& body,
                            const Caller& caller) override;
  ChangeReply Reboot(const DeviceRef& device, const Caller& caller) override;
  ChangeReply FactoryReset(const DeviceRef& device, const nlohmann::json& body,
                           const Caller& caller) override;
  ChangeReply Route(const DeviceRef& receiver, const DeviceRef& transmitter,
                    const Caller& caller) override;
  ChangeReply Backup(const std::vector<DeviceRef>& devices) override;
  ChangeReply Restore(const std::vector<DeviceRef>& known, const std::string& file, bool dryRun,
                      const Caller& caller) override;
  ChangeReply StartUpgrade(UpgradeRequest request, const Caller& caller) override;
  ChangeReply UpgradeJob(const std::string& job) override;
  ChangeReply CancelUpgrade(const std::string& job, const Caller& caller) override;
  bool Busy(const std::string& key) const override;

 private:
  ChangeReply Action(const DeviceRef& device, bool factoryReset, const Caller& caller);
  void Emit(const std::string& what, const std::string& device, std::string before,
            std::string after, const Caller& caller);

  std::function<void(StoredEvent)> emit_;
  DeviceTurns turns_;
  // Declared last: its jobs use the turns and emit, so it goes first.
  UpgradeJobs upgrades_;
};

}  // namespace zentrel::server
