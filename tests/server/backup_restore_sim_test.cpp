// The server's backup and restore against simulated devices: the client's
// backup file of the devices given, the differences a dry run answers
// without a write, and a restore that writes only them.
#include <gtest/gtest.h>

#include <set>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "devices/fleet_backup.h"
#include "server/changes_fixture.h"

namespace zentrel::server {
namespace {

using Json = nlohmann::json;

// The two kinds share command codes, not their meanings.
bool AnyWrite(const std::vector<sim::ReceivedRequest>& requests, bool transmitter) {
  // The codes both kinds count as writes. The kind's own codes are added below, so the flag passed
  // must match the device asked about: with the wrong one, a write of its own goes uncounted.
  std::set<uint32_t> writes = {kCodeSetDhcp,         kCodeSetIpSetup,    kCodeSetGroupId,
                               kCodeSetUartBaudrate, kCodeSetMacAddress, kCodeSetDeviceName};
  if (transmitter) {
    writes.insert({kCodeTxSetVideoBitrate, kCodeTxSetStreamOutputPath, kCodeTxSetDownscale});
  } else {
    writes.insert({kCodeRxSetScreenMode, kCodeRxSetOsdMode});
  }
  for (const sim::ReceivedRequest& request : requests) {
    if (writes.count(request.code)) return true;
  }
  return false;
}

TEST_F(ChangesSim, BackupThenADryRunAndARestoreOfWhatDiffers) {
  const ChangeReply backup = changes().Backup({Ref(TxIndex(0)), Ref(RxIndex(0))});
  ASSERT_EQ(backup.status, 200) << backup.body.dump();
  SavedNetwork saved;
  std::string error;
  ASSERT_TRUE(ParseBackup(backup.body.dump(), &saved, &error)) << error;
  ASSERT_EQ(saved.devices.size(), 2u);
  EXPECT_TRUE(saved.warnings.empty());
  EXPECT_EQ(backup.readBack.size(), 2u);

  // Changed in the simulator's state and not through a change operation, so the receiver now
  // differs from the file while the transmitter still matches it: one "differ" and one "match"
  // below.
  sim().ModifyState(RxIndex(0), [](sim::DeviceState& s) {
    s.groupId = 999;
    s.osdMode = 2;
  });
  // Drops the requests the backup itself made. The checks after the dry run, the empty lists above
  // all, would otherwise see those reads.
  ClearAllRequests();
  ChangeReply dryRun = changes().Restore(AllRefs(), backup.body.dump(), true, {"alice"});
  ASSERT_EQ(dryRun.status, 200) << dryRun.body.dump();
  EXPECT_EQ(dryRun.body["differ"], 1);
  EXPECT_EQ(dryRun.body["match"], 1);
  EXPECT_EQ(dryRun.body["failed"], 0);
  Json receiver;
  // The reply's order is not relied on: the receiver is picked by its saved kind. If it were not
  // there, the Json would stay null and the outcome check fail.
  for (const Json& device : dryRun.body["devices"]) {
    if (device["saved"]["kind"] == "rx") receiver = device;
  }
  EXPECT_EQ(receiver["outcome"], "differs");
  EXPECT_EQ(receiver["device"], Ref(RxIndex(0)).key);
  // Both sides are given as text in the words of the setting: osdMode 2 shows as "off" and the
  // saved 0 as "auto".
  EXPECT_EQ(receiver["differences"],
            Json::parse(R"([{"setting": "group", "on_device": "999", "in_file": "0"},
                            {"setting": "osd", "on_device": "off", "in_file": "auto"}])"));
  // The fixture puts its two transmitters first, so indexes 0 and 1 take the transmitter's codes
  // and 2 and 3 the receiver's.
  for (int i = 0; i < sim().DeviceCount(); ++i)
    EXPECT_FALSE(AnyWrite(sim().Requests(i), i < 2)) << i;
  EXPECT_TRUE(Events("settings").empty());
  // Only the devices the file names were read.
  EXPECT_TRUE(sim().Requests(TxIndex(1)).empty());
  EXPECT_TRUE(sim().Requests(RxIndex(1)).empty());

  // The same file and the same devices, with the dry run flag now false. The requests are not
  // cleared in between, so the transmitter's check below covers both runs.
  const ChangeReply restore = changes().Restore(AllRefs(), backup.body.dump(), false, {"alice"});
  ASSERT_EQ(restore.status, 200) << restore.body.dump();
  EXPECT_EQ(restore.body["restored"], 1);
  EXPECT_EQ(restore.body["failed"], 0);
  EXPECT_EQ(sim().State(RxIndex(0)).groupId, 0);
  EXPECT_EQ(sim().State(RxIndex(0)).osdMode, 0);
  EXPECT_FALSE(AnyWrite(sim().Requests(TxIndex(0)), true));
  // One device was written and one is read back, where the backup gave both.
  ASSERT_EQ(restore.readBack.size(), 1u);
  const std::vector<StoredEvent> events = Events("settings");
  ASSERT_EQ(events.size(), 1u);
  // The event holds the settings that changed and no others. The group is a number here, not the
  // text of the dry run's differences.
  EXPECT_EQ(Json::parse(events[0].after), Json({{"group", 0}, {"osd", "auto"}}));
}

// Four texts that are no backup: one that is not JSON, an empty object, an empty array, and the
// right format name with version 99.
TEST_F(ChangesSim, ARestoreOfNoBackupSendsNothing) {
  for (const char* file :
       {"", "{}", "[]", R"({"format": "zentrel-settings-backup", "version": 99})"}) {
    SCOPED_TRACE(file);
    const ChangeReply reply = changes().Restore(AllRefs(), file, true, {"alice"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.body.value("error", "").empty());
  }
  // This counts reads as well as writes, so the file must be refused before any device is asked.
  EXPECT_FALSE(AnythingSent());
}

// A device that cannot be read in full is named in the file's warnings and
// the others saved; with only silent devices there is no backup, and 504
// says why.
TEST_F(ChangesSim, BackupNamesDevicesNotSavedAndNeedsOneThatAnswers) {
  // Refuses a single read and leaves the rest working, so the receiver fails in part and the
  // transmitter is still saved.
  sim::Faults refuse;
  refuse.refuseCodes = {kCodeGetGroupId};
  sim().SetFaults(RxIndex(0), refuse);
  const ChangeReply partial = changes().Backup({Ref(TxIndex(0)), Ref(RxIndex(0))});
  ASSERT_EQ(partial.status, 200) << partial.body.dump();
  SavedNetwork saved;
  std::string error;
  ASSERT_TRUE(ParseBackup(partial.body.dump(), &saved, &error)) << error;
  EXPECT_EQ(saved.devices.size(), 1u);
  ASSERT_EQ(saved.warnings.size(), 1u);
  EXPECT_NE(saved.warnings[0].find("could not be read completely: reading the group ID"),
            std::string::npos)
      << saved.warnings[0];

  // Uses the second receiver, which has no fault set yet, so that silence is the one reason for
  // the failure.
  sim::Faults silent;
  silent.silent = true;
  sim().SetFaults(RxIndex(1), silent);
  const ChangeReply none = changes().Backup({Ref(RxIndex(1))});
  EXPECT_EQ(none.status, 504);
  EXPECT_NE(none.body.value("error", "").find("no device could be read"), std::string::npos);
  EXPECT_NE(none.body.value("error", "").find("did not answer; not saved"), std::string::npos);
}

}  // namespace
}  // namespace zentrel::server
