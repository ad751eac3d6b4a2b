// The settings by name, as the client's `set` takes them and its `get` and
// `status` show them (and as files of settings store them): one key per
// setting, the words of its values, and the order they are listed in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/device_kind.h"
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

// Which parts of the IP setup were given: the three travel as one record,
// so a part not given has to be taken from the device before it is written.
struct IpSetupParts {
  bool address = false;
  bool netmask = false;
  bool gateway = false;
  bool Any() const { return address || netmask || gateway; }
  bool All() const { return address && netmask && gateway; }
};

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

// One value as shown.
enum class ValueForm { Text, Number, Flag };
struct SettingValue {
  std::string key;  // as `set` spells it: "video-lock"
  bool read = false;    // false: the read failed or was not made
  bool attempted = true;  // false: not made, after an earlier failure in the cycle
  ValueForm form = ValueForm::Text;
  std::string text;  // as a person reads it; control characters escaped
  std::string raw;   // Text: the stored bytes (for formats that escape themselves)
  long number = 0;   // Number
  bool flag = false;  // Flag
};

// In the order `get` shows them.
std::vector<SettingValue> SettingValues(const TxSettings& settings);
std::vector<SettingValue> SettingValues(const RxSettings& settings);
std::vector<SettingValue> StatusValues(const DeviceStatus& status);

}  // namespace zentrel
