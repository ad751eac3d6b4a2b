/*
 * Turns a plan into writes on one device: the record of the device's kind is copied, an IP setup
 * given in part is completed from the device, and the given fields then run as an update plan.
 */
#include "devices/settings_writer.h"

#include "commands/common_commands.h"
#include "devices/update_plan.h"

namespace zentrel {

namespace {

template <class Settings>
WriteOutcome Apply(DeviceKind kind, const uint8_t* deviceIp, Settings wanted,
                   const IpSetupParts& parts,
                   const std::function<void(const std::string&)>& written) {
  const bool tx = kind == DeviceKind::Transmitter;
  if (parts.Any() && !parts.All()) {
    // The three travel as one record, so a part not given must be the
    // device's own, not zero.
    IpSetup device{};
    const int result = tx ? TxGetIpSetup(deviceIp, &device) : RxGetIpSetup(deviceIp, &device);
    if (result < 0) return {false, {tx ? "TxGetIpSetup" : "RxGetIpSetup", result, LastLinkCause()}};
    // Only the value changes here: the field's read mark must already be set in the plan, or
    // PlanGivenSettings leaves the IP setup out.
    wanted.ipSetup.value = MergeIpSetup(device, wanted.ipSetup.value, parts);
  }
  const UpdateOutcome outcome =
      RunUpdatePlan(deviceIp, PlanGivenSettings(wanted), [&](const UpdateStep& step) {
        // Taken from the completed copy, so with only ip given the text still names the netmask
        // and gateway sent.
        if (written) written(SettingAssignment(step.setting, wanted));
      });
  // Writes made before the failing one stay on the device; nothing is rolled back.
  if (outcome.failure) return {false, *outcome.failure};
  return {};
}

}  // namespace

WriteOutcome ApplySettingPlan(DeviceKind kind, const uint8_t deviceIp[4], const SettingPlan& plan,
                              const std::function<void(const std::string&)>& written) {
  return kind == DeviceKind::Transmitter ? Apply(kind, deviceIp, plan.tx, plan.ipParts, written)
                                         : Apply(kind, deviceIp, plan.rx, plan.ipParts, written);
}

}  // namespace zentrel
