// The settings by name, as the client's `set` takes them and its `get` and
// `status` show them (and as files of settings store them), read from the
// table of settings (setting_table.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/device_kind.h"
#include "devices/setting_table.h"
#include "devices/settings_record.h"
#include "devices/status_cycle.h"
#include "devices/update_plan.h"

namespace zentrel {

// The keys a kind takes, in the order they are documented and shown.
std::vector<std::string> SettingKeys(DeviceKind kind);
// A line per key of the kind: "  osd: auto, on or off".
std::string SettingValuesHelp(DeviceKind kind);
// "name", "dhcp", "group", ... for a setting ("ip" for the IP setup).
const char* SettingKey(SettingId setting);

// KEY=VALUE arguments into a wanted record: each key given marks its field.
// The whole list is checked before anything is kept; on the first bad
// argument returns false with a message naming the key and the value.
bool ParseSettingAssignments(const std::vector<std::string>& assignments, TxSettings* wanted,
                             IpSetupParts* ipParts, std::string* error);
bool ParseSettingAssignments(const std::vector<std::string>& assignments, RxSettings* wanted,
                             IpSetupParts* ipParts, std::string* error);
// Puts the given parts of `given` into `device`'s IP setup.
IpSetup MergeIpSetup(const IpSetup& device, const IpSetup& given, const IpSetupParts& parts);

// "group=1234", "ip=10.0.0.2 netmask=255.0.0.0 gateway=10.0.0.1", ... : what
// the step of a plan built from `wanted` writes, in the keys of `set`.
std::string SettingAssignment(SettingId setting, const TxSettings& wanted);
std::string SettingAssignment(SettingId setting, const RxSettings& wanted);

// In the order `get` shows them.
std::vector<SettingValue> SettingValues(const TxSettings& settings);
std::vector<SettingValue> SettingValues(const RxSettings& settings);
std::vector<SettingValue> StatusValues(const DeviceStatus& status);

}  // namespace zentrel
