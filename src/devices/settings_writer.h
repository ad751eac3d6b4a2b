// Writes the settings of a plan to one device, every key given, in the order
// the setup page's Update sends them (the device layer's plan), and stops at
// the first write that fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "devices/device_kind.h"
#include "devices/read_plan.h"
#include "devices/setting_plan.h"

namespace zentrel {

struct WriteOutcome {
  bool ok = true;
  CommandFailure failure{nullptr, 0};  // the command that failed
};

// Every setting in the plan is written, equal to the device's value or not.
// When only some of ip, netmask and gateway are given, the IP setup is read
// first and the missing parts taken from it; if that read fails nothing is
// written.  `written` hears of each write that succeeded ("group=1234").
WriteOutcome ApplySettingPlan(DeviceKind kind, const uint8_t deviceIp[4], const SettingPlan& plan,
                              const std::function<void(const std::string&)>& written);

}  // namespace zentrel
