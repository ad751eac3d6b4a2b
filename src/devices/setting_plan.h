// The KEY=VALUE arguments of `set`, checked in full before anything is sent,
// as a wanted record (setting_keys.h).
#pragma once

#include <string>
#include <vector>

#include "devices/device_kind.h"
#include "devices/setting_keys.h"

namespace zentrel {

// What the installer asked to write: in the record of the plan's kind, each
// key given marks its field; values are already in the device's form.
struct SettingPlan {
  DeviceKind kind = DeviceKind::Transmitter;
  TxSettings tx;
  RxSettings rx;
  IpSetupParts ipParts;
};

// Fills plan from the arguments.  On the first bad argument returns false
// with a message that names the key and the value.
bool BuildSettingPlan(DeviceKind kind, const std::vector<std::string>& assignments,
                      SettingPlan* plan, std::string* error);

}  // namespace zentrel
