// A backup of the devices read, and the restore of saved settings onto
// found devices, as every front end runs them (the Devices tab, the client,
// the server): the flow and its outcomes live here, each with its words;
// the front ends only present them.  No printing; nothing here touches a
// file (backup_file.h does).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/fleet_backup.h"
#include "devices/fleet_inventory.h"
#include "devices/fleet_runner.h"
#include "devices/read_plan.h"
#include "devices/update_plan.h"
#include "link/address_text.h"

namespace zentrel {

// "127.0.1.2 (rx RX-01)": a found device in outcomes and warnings.
std::string InventoryLabel(const InventoryDevice& device);

// Why a device read was not complete: "did not answer", or "could not be
// read completely: reading the IP setup (the device reported a failure)".
std::string ReadFailureWords(const InventoryDevice& device);

struct BackupResult {
  // Stamped now, every device read completely saved, and in `warnings`
  // every line below: whoever restores the file later sees what it lacks.
  SavedNetwork network;
  int found = 0;  // devices given (read or not)
  // A device that could not be saved: "127.0.1.2 (rx RX-01) did not answer;
  // not saved" (a failure of the backup), and its label alone.
  std::vector<std::string> failures;
  std::vector<std::string> notSaved;
  // Saved, but with something missing or doubtful: a name set cannot give
  // back, a MAC address saved twice.
  std::vector<std::string> notes;
};

// The backup of devices read (ReadInventory); `unanswered` are addresses
// that did not say what they are, so were not read at all.
BackupResult MakeBackup(const std::vector<InventoryDevice>& devices,
                        const std::vector<Ipv4Address>& unanswered = {});
// Why a backup must not be written: it holds no device, and a backup of
// nothing must not replace one of something ("no devices found; PATH was
// left as it was").  Empty when it may be written.
std::string EmptyBackupProblem(const BackupResult& backup, const std::string& path);

enum class RestoreState {
  Failed,    // not restored: see words
  Matched,   // the device already holds what the file saved
  Differs,   // checked only: the plan's writes would restore it
  Restored,  // written and read back
};

// What a restore did (or would do) to one device.
struct RestoreResult {
  RestoreState state = RestoreState::Failed;
  // The writes that bring the device to the file, in the Update order, and
  // one "group: 5 -> 12" per write (taken before anything was written).
  UpdatePlan plan;
  std::vector<std::string> differences;
  int writes = 0;                         // writes that succeeded
  std::optional<CommandFailure> failure;  // the command that failed, if one did
  // "written and read back", "already matched", "differs", or why it failed:
  // "writing the group ID failed (no answer) after 1 of 3 writes",
  // "written, but the read-back failed: ...", "wrote group=2, reads back
  // group=5", "did not answer", "no receiver with MAC address ... was found".
  std::string words;

  bool Failed() const { return state == RestoreState::Failed; }
};

// Before anything is sent: Failed (another kind, not read completely),
// Matched, or Differs with the plan and the differences.  `network`: DHCP
// and the IP setup too (they move the device).
RestoreResult CheckRestore(const SavedDevice& saved, const InventoryDevice& device, bool network);

// Writes what differs in the Update order, stopping at the first failed
// write, then reads back: a read-back that is incomplete or differs from
// what was written is a failure.  `device` is left as the device is now:
// its settings and status read again after writes (also after a failed
// write that came after others).
RestoreResult RestoreDevice(const SavedDevice& saved, InventoryDevice* device, bool network);

// The same for targets of MatchSavedDevices against `found`: a target
// matched to no device fails with its problem.  CheckRestores sends
// nothing; RestoreTargets writes through FleetRun, `parallel` devices at
// once, and leaves every restored device in `found` as it is now.  A device
// the cancel kept from starting fails with "not started (cancelled)".
std::vector<RestoreResult> CheckRestores(const SavedNetwork& saved,
                                         const std::vector<RestoreTarget>& targets,
                                         const std::vector<InventoryDevice>& found, bool network);
std::vector<RestoreResult> RestoreTargets(const SavedNetwork& saved,
                                          const std::vector<RestoreTarget>& targets,
                                          std::vector<InventoryDevice>* found, bool network,
                                          int parallel, const FleetCancel* cancel);

struct RestoreCounts {
  int failed = 0;
  int matched = 0;
  int differing = 0;
  int restored = 0;
};
RestoreCounts CountRestores(const std::vector<RestoreResult>& results);

}  // namespace zentrel
