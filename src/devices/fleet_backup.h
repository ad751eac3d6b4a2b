// Files of saved settings: every setting and the identity of each device,
// written as the keys and words of the client's `set`, and read back with
// the same checks as `set` before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_kind.h"
#include "devices/fleet_inventory.h"
#include "devices/setting_keys.h"
#include "devices/settings_record.h"
#include "devices/update_plan.h"

namespace zentrel {

inline constexpr int kBackupFormatVersion = 1;
inline constexpr const char* kBackupFormatName = "zentrel-settings-backup";
// A file larger than this is not a backup of any network this tool serves.
inline constexpr size_t kBackupMaxBytes = 16u * 1024u * 1024u;
inline constexpr size_t kBackupMaxDevices = 10000;

struct SavedDevice {
  DeviceKind kind = DeviceKind::Transmitter;
  std::string name;  // identity, as shown when saved
  Ipv4Address ip{};
  MacAddress mac{};
  std::vector<std::pair<std::string, std::string>> versions;  // ("tx", "..."), ...
  std::vector<std::string> assignments;                       // "group=12", as `set` takes them
  // The assignments, checked and parsed (the kind's record is the one used).
  TxSettings tx;
  RxSettings rx;
};

struct SavedNetwork {
  int version = kBackupFormatVersion;
  std::string created;  // UTC, "2026-12-17T09:40:00Z"
  std::vector<SavedDevice> devices;
  // What the backup lacks or holds twice, in words (devices that did not
  // answer, names that could not be saved, MAC addresses saved twice).
  std::vector<std::string> warnings;
};

// "MAC address ... is saved for 127.0.1.3 and 127.0.1.5": a restore cannot
// tell such devices apart and leaves them alone.
std::vector<std::string> DuplicateMacWarnings(const SavedNetwork& network);

// The saved form of a device that was read completely; false (and nothing
// filled) for one with a read that failed: a backup with holes would
// restore zeros.
bool SaveDevice(const InventoryDevice& device, SavedDevice* saved);
std::string BackupJson(const SavedNetwork& network);
// Checks everything: the format name and version, the types, every key
// (unknown ones are refused), every value as `set` checks it, sizes and
// nesting.  On the first fault returns false with a message that says where.
bool ParseBackup(std::string_view text, SavedNetwork* network, std::string* error);

// What a restore does to one found device.
struct RestoreTarget {
  int saved = -1;            // index into the network's devices
  int found = -1;            // index into the inventory; -1: not found
  bool replacement = false;  // --from/--to: a saved device applied to another unit
  std::string problem;       // why none was matched
};

struct RestoreOptions {
  bool network = false;               // DHCP and the IP setup too (they move the device)
  std::optional<MacAddress> fromMac;  // with toIp: the saved device for a replacement
  std::optional<Ipv4Address> toIp;
  std::vector<Ipv4Address> only;  // saved devices with these addresses; empty: all
};

// Checks the options against the file before anything is sent: --from and
// --to together, the MAC saved, the addresses saved.  Returns the saved
// devices the restore is for (indexes), or false with a message.
bool SelectSavedDevices(const SavedNetwork& network, const RestoreOptions& options,
                        std::vector<int>* selected, std::string* error);

// Matches each selected saved device to a found one: by MAC address, or
// for a replacement, the device found at toIp.  A found device of the other
// kind does not match.
std::vector<RestoreTarget> MatchSavedDevices(const SavedNetwork& network,
                                             const std::vector<int>& selected,
                                             const RestoreOptions& options,
                                             const std::vector<InventoryDevice>& found);

// The wanted record for a device: every saved setting except the MAC
// address (identity, never written) and, without `network`, DHCP and the IP
// setup.  A plan from it writes only what differs, in the Update order.
UpdatePlan RestorePlan(const SavedDevice& saved, const InventoryDevice& found, bool network);
// "group: 5 -> 12" per step of the plan.
std::vector<std::string> RestoreDifferences(const SavedDevice& saved, const InventoryDevice& found,
                                            const UpdatePlan& plan);
// After the writes: the settings of the plan whose read-back differs from
// what was wanted (empty when the device took them all).
std::vector<std::string> RestoreMismatches(const SavedDevice& saved,
                                           const InventoryDevice& readBack, const UpdatePlan& plan);

}  // namespace zentrel
