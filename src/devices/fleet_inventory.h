// Every found device read at once through the fleet runner, flattened into
// one row per device: the device table of the desktop program and
// `inventory` of the client show, export and check the same rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_kind.h"
#include "devices/fleet_conflicts.h"
#include "devices/fleet_runner.h"
#include "devices/read_plan.h"
#include "devices/settings_record.h"
#include "devices/status_cycle.h"
#include "discovery/device_registry.h"

namespace zentrel {

enum class InventoryState { NotRead, Complete, Partial, NoAnswer };

// One found device: what the scan said, then what was read.
struct InventoryDevice {
  DeviceKind kind = DeviceKind::Transmitter;
  DeviceInfo found{};  // the registry's record
  TxSettings tx;       // the kind's record is the one filled
  RxSettings rx;
  DeviceStatus status;
  ReadReport report;
  bool read = false;  // the reads were made
};

// Transmitters first, then receivers, each in the registry's order.
std::vector<InventoryDevice> InventoryFromScan(const DeviceArray& transmitters,
                                               const DeviceArray& receivers);

// Reads every device's settings (a device silent at its first read is not
// read further) and, when it answered, one status cycle; `parallel` at once.
void ReadInventory(std::vector<InventoryDevice>* devices, int parallel,
                   const FleetFinished& onFinished, const FleetCancel* cancel);
// One status cycle per device that answered (the live view).
void RefreshInventoryStatus(std::vector<InventoryDevice>* devices, int parallel,
                            const FleetFinished& onFinished, const FleetCancel* cancel);
// The reads for one device, as the two above make them.
void ReadInventoryDevice(InventoryDevice* device);
void ReadInventoryStatus(InventoryDevice* device);

InventoryState StateOf(const InventoryDevice& device);
// "not-read", "ok", "incomplete", "no-answer": the status column and JSON.
const char* InventoryStateWord(InventoryState state);
FleetMember MemberOf(const InventoryDevice& device);
std::vector<FleetMember> MembersOf(const std::vector<InventoryDevice>& devices);

// The columns, in the order the table and the exports use.
enum class InventoryColumn {
  Kind,
  Name,
  Ip,
  Mac,
  Group,
  Version,
  EncoderVersion,
  Dhcp,
  Lan,
  VideoLock,
  Hdcp,
  TxIp,
  TxName,
  Status,
};
inline constexpr int kInventoryColumnCount = 14;

const char* InventoryColumnKey(InventoryColumn column);    // "video_lock", for CSV and JSON
const char* InventoryColumnTitle(InventoryColumn column);  // "Video Lock", for the table
// The columns for a table drawn elsewhere (the browser's): [{"key", "title"},
// and for a column of flags "words": [off, on]], in the table's order.
nlohmann::ordered_json InventoryColumnsJson();

// One cell: its text as shown, and what it sorts and exports by.
struct InventoryCell {
  enum class Form { Text, Number, Flag, Missing } form = Form::Missing;
  std::string text;  // empty when missing
  long number = 0;   // Number; Flag: 0 or 1
  // Addresses sort by their value, not their text: 10.0.0.9 before 10.0.0.10.
  uint32_t sortKey = 0;
  bool byKey = false;
};

// The row of a device; `devices` is the whole list (a receiver's feeding
// transmitter is named from it).
std::vector<InventoryCell> InventoryRow(const InventoryDevice& device,
                                        const std::vector<InventoryDevice>& devices);

// "kind,name,ip,...": a header row, then a row per device.  Fields that hold
// a comma, quote or line break are quoted; text that a spreadsheet would run
// as a formula (=, +, -, @ first) is written behind a single quote.
std::string InventoryCsv(const std::vector<InventoryDevice>& devices);
// [{"type": "shared-group", "devices": ["10.0.0.2", ...], "message": "..."}]
nlohmann::ordered_json FleetWarningsJson(const std::vector<FleetMember>& members,
                                         const std::vector<FleetWarning>& warnings);
// {"devices": [...], "warnings": [...]}, indented.
std::string InventoryJson(const std::vector<InventoryDevice>& devices,
                          const std::vector<FleetWarning>& warnings);
// The same for some of the devices (indexes into `devices`, in the order
// given), as a filtered table shows them: the rows are made against the
// whole list, so a receiver still names a transmitter that is left out, and
// the JSON keeps the warnings that name a device given.
std::string InventoryCsv(const std::vector<InventoryDevice>& devices, const std::vector<int>& rows);
std::string InventoryJson(const std::vector<InventoryDevice>& devices,
                          const std::vector<FleetWarning>& warnings, const std::vector<int>& rows);

}  // namespace zentrel
