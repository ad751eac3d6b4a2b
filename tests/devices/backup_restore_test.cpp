// A backup of devices read and the restore of one device, against simulated
// devices: what is written, what counts as restored, and the words of each
// outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/rx_commands.h"
#include "devices/backup_restore.h"
#include "link/command_exchange.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsWrite(uint32_t code) {
  return code == 5 || code == 29 || code == kCodeRxSetOsdMode || code == kCodeRxSetScreenMode;
}

// One transmitter (index 0) and one receiver (index 1); the receiver is the
// one restored.
class RestoreDeviceTest : public test::SimFixture {
 protected:
  InventoryDevice ReadReceiver() {
    InventoryDevice device;
    device.kind = DeviceKind::Receiver;
    std::memcpy(device.found.deviceIp, RxIp(), 4);
    device.status.kind = device.kind;
    ReadInventoryDevice(&device);
    return device;
  }
  SavedDevice SaveReceiver() {
    SavedDevice saved;
    EXPECT_TRUE(SaveDevice(ReadReceiver(), &saved));
    return saved;
  }
  // The receiver moved away from its backup: group 9, OSD off.
  void ChangeReceiver() {
    sim().ModifyState(RxIndex(), [](sim::DeviceState& s) {
      s.groupId = 9;
      s.osdMode = 2;
    });
  }
  // The receiver saved, then moved away from its backup and read again.
  InventoryDevice SaveThenChange(SavedDevice* saved) {
    *saved = SaveReceiver();
    ChangeReceiver();
    return ReadReceiver();
  }
  int Writes() {
    int writes = 0;
    for (const auto& request : sim().Requests(RxIndex())) writes += IsWrite(request.code);
    return writes;
  }
};

TEST_F(RestoreDeviceTest, WrittenAndReadBackIsRestored) {
  SavedDevice saved;
  InventoryDevice device = SaveThenChange(&saved);
  const RestoreResult check = CheckRestore(saved, device, false);
  EXPECT_EQ(check.state, RestoreState::Differs);
  EXPECT_EQ(check.differences, (std::vector<std::string>{"group: 9 -> 0", "osd: off -> auto"}));

  const RestoreResult result = RestoreDevice(saved, &device, false);
  EXPECT_EQ(result.state, RestoreState::Restored);
  EXPECT_EQ(result.words, "written and read back");
  EXPECT_EQ(result.writes, 2);
  EXPECT_EQ(result.differences, check.differences);
  EXPECT_FALSE(result.failure);
  // The device is left as it is now.
  EXPECT_EQ(device.rx.groupId.value, 0);
  EXPECT_EQ(sim().State(RxIndex()).osdMode, 0);

  // Now it matches: nothing more is written.
  sim().ClearRequests(RxIndex());
  const RestoreResult again = RestoreDevice(saved, &device, false);
  EXPECT_EQ(again.state, RestoreState::Matched);
  EXPECT_EQ(again.words, "already matched");
  EXPECT_EQ(Writes(), 0);
}

// The first failed write ends the restore; the words say how far it got,
// and the device is read again since a write went through.
TEST_F(RestoreDeviceTest, AFailedWriteSaysAfterHowManyWrites) {
  SavedDevice saved;
  InventoryDevice device = SaveThenChange(&saved);
  sim::Faults refuseOsd;
  refuseOsd.refuseCodes = {kCodeRxSetOsdMode};
  sim().SetFaults(RxIndex(), refuseOsd);
  const RestoreResult result = RestoreDevice(saved, &device, false);
  EXPECT_EQ(result.state, RestoreState::Failed);
  EXPECT_EQ(result.writes, 1);
  EXPECT_EQ(result.words,
            "writing the OSD mode failed (the device refused the command) after 1 of 2 writes");
  ASSERT_TRUE(result.failure);
  EXPECT_STREQ(result.failure->operation, "RxSetOsdMode");
  EXPECT_EQ(device.rx.groupId.value, 0);  // the group went through and is shown
}

// Writes that went through but cannot all be read back are not "restored".
TEST_F(RestoreDeviceTest, AnIncompleteReadBackIsAFailure) {
  SavedDevice saved;
  InventoryDevice device = SaveThenChange(&saved);
  sim::Faults refuseRead;
  refuseRead.refuseCodes = {kCodeRxGetOsdMode};
  sim().SetFaults(RxIndex(), refuseRead);
  const RestoreResult result = RestoreDevice(saved, &device, false);
  EXPECT_EQ(result.state, RestoreState::Failed);
  EXPECT_EQ(result.writes, 2);
  EXPECT_EQ(
      result.words,
      "written, but the read-back failed: reading the OSD mode (the device refused the command)");
  EXPECT_EQ(sim().State(RxIndex()).osdMode, 0);
}

// A device of another kind or one not read completely is never written.
TEST_F(RestoreDeviceTest, NothingIsWrittenWithoutAFullReadOfTheRightKind) {
  SavedDevice saved;
  InventoryDevice device = SaveThenChange(&saved);
  sim().ClearRequests(RxIndex());

  InventoryDevice other = device;
  other.kind = DeviceKind::Transmitter;
  RestoreResult result = RestoreDevice(saved, &other, false);
  EXPECT_EQ(result.state, RestoreState::Failed);
  EXPECT_EQ(result.words, "it is a transmitter; the file saved a receiver");

  InventoryDevice partial = device;
  partial.report.failures.push_back({"RxGetIpSetup", kResultNoAnswer, LinkCause::DeviceReported});
  result = RestoreDevice(saved, &partial, false);
  EXPECT_EQ(result.state, RestoreState::Failed);
  EXPECT_EQ(result.words,
            "could not be read completely: reading the IP setup (the device reported a failure)");

  InventoryDevice silent = device;
  silent.report.unanswered = true;
  EXPECT_EQ(RestoreDevice(saved, &silent, false).words, "did not answer");
  EXPECT_TRUE(sim().Requests(RxIndex()).empty());
}

// Targets: one matched to no device fails with its problem; a cancel
// before the start leaves the rest "not started".
TEST_F(RestoreDeviceTest, TargetsCarryTheirProblemsAndACancel) {
  SavedNetwork network;
  network.devices.push_back(SaveReceiver());
  ChangeReceiver();
  std::vector<InventoryDevice> found = {ReadReceiver()};
  const std::vector<RestoreTarget> targets = {
      {0, -1, false, "no receiver with MAC address X was found"}, {0, 0, false, ""}};
  FleetCancel cancel;
  cancel.Request();
  const std::vector<RestoreResult> results =
      RestoreTargets(network, targets, &found, false, 4, &cancel);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].words, "no receiver with MAC address X was found");
  EXPECT_EQ(results[1].words, "not started (cancelled)");
  const RestoreCounts counts = CountRestores(results);
  EXPECT_EQ(counts.failed, 2);
  EXPECT_EQ(counts.restored, 0);
  EXPECT_EQ(sim().State(RxIndex()).groupId, 9);
}

// Every device read completely is saved; the others are named, in the
// failures and in the file's warnings.
TEST_F(RestoreDeviceTest, ABackupNamesWhatItCouldNotSave) {
  InventoryDevice good = ReadReceiver();
  InventoryDevice silent = good;
  silent.report.unanswered = true;
  const Ipv4Address nobody = {127, 0, 1, 99};
  const BackupResult backup = MakeBackup({good, silent}, {nobody});
  ASSERT_EQ(backup.network.devices.size(), 1u);
  EXPECT_EQ(backup.network.created.size(), 20u);
  EXPECT_EQ(backup.found, 2);
  ASSERT_EQ(backup.failures.size(), 2u);
  EXPECT_EQ(backup.failures[0], "127.0.1.99: no answer to the query for its kind; not saved");
  EXPECT_TRUE(Contains(backup.failures[1], "did not answer; not saved")) << backup.failures[1];
  EXPECT_EQ(backup.network.warnings, backup.failures);
  EXPECT_EQ(EmptyBackupProblem(backup, "site.json"), "");

  EXPECT_EQ(EmptyBackupProblem(MakeBackup({}), "site.json"),
            "no devices found; site.json was left as it was");
  EXPECT_EQ(EmptyBackupProblem(MakeBackup({silent}), "site.json"),
            "no device could be read; site.json was left as it was");
}

}  // namespace
}  // namespace zentrel
