#include "devices/update_plan.h"

#include <memory>
#include <string_view>

#include "devices/setting_table.h"
#include "link/command_exchange.h"

namespace zentrel {

namespace {

// The writes of a plan: given fields, and with `onlyChanged` only those that
// differ from `current`.  A current field that was not read holds no value
// of the device's to compare with: given, it is written; not given, it never
// is, whatever the record holds in its place.  The order is the setup
// page's Update order.
template <class Settings>
UpdatePlan Plan(const Settings& current, const Settings& wanted, bool onlyChanged) {
  const SettingTable<Settings>& table = SettingTableOf<Settings>();
  UpdatePlan plan;
  plan.kind = table.kind;
  // One copy of the wanted record serves every step.
  std::shared_ptr<const Settings> values;
  for (const char* name : table.updateOrder) {
    const SettingRow<Settings>* row = FindSettingRow<Settings>(std::string_view(name));
    if (row == nullptr || !row->id || row->write == nullptr || !row->given(wanted)) continue;
    if (onlyChanged && row->given(current) && !row->differs(current, wanted)) continue;
    if (!values) values = std::make_shared<const Settings>(wanted);
    plan.steps.push_back(
        {*row->id, row->writeOperation,
         [write = row->write, values](const uint8_t* ip) { return write(ip, *values); }});
  }
  return plan;
}

template <class Settings>
UpdateOutcome Update(const uint8_t deviceIp[4], const UpdatePlan& plan, Settings* readBack,
                     const std::function<void(const UpdateStep&)>& written) {
  UpdateOutcome outcome = RunUpdatePlan(deviceIp, plan, written);
  if (!outcome.Failed() && outcome.Changed() && readBack != nullptr) {
    outcome.readBack = ReadDeviceSettings(deviceIp, readBack);
  }
  return outcome;
}

}  // namespace

bool UpdatePlan::Writes(SettingId setting) const {
  for (const UpdateStep& step : steps) {
    if (step.setting == setting) return true;
  }
  return false;
}

UpdatePlan PlanChangedSettings(const TxSettings& current, const TxSettings& wanted) {
  return Plan(current, wanted, true);
}

UpdatePlan PlanChangedSettings(const RxSettings& current, const RxSettings& wanted) {
  return Plan(current, wanted, true);
}

UpdatePlan PlanGivenSettings(const TxSettings& wanted) { return Plan(TxSettings{}, wanted, false); }

UpdatePlan PlanGivenSettings(const RxSettings& wanted) { return Plan(RxSettings{}, wanted, false); }

UpdateOutcome RunUpdatePlan(const uint8_t deviceIp[4], const UpdatePlan& plan,
                            const std::function<void(const UpdateStep&)>& written) {
  UpdateOutcome outcome;
  for (const UpdateStep& step : plan.steps) {
    const int result = step.write(deviceIp);
    if (result < 0) {
      outcome.failure = CommandFailure{step.operation, result, LastLinkCause()};
      return outcome;
    }
    ++outcome.written;
    if (written) written(step);
  }
  return outcome;
}

UpdateOutcome UpdateDevice(const uint8_t deviceIp[4], const UpdatePlan& plan, TxSettings* readBack,
                           const std::function<void(const UpdateStep&)>& written) {
  return Update(deviceIp, plan, readBack, written);
}

UpdateOutcome UpdateDevice(const uint8_t deviceIp[4], const UpdatePlan& plan, RxSettings* readBack,
                           const std::function<void(const UpdateStep&)>& written) {
  return Update(deviceIp, plan, readBack, written);
}

}  // namespace zentrel
