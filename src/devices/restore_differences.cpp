#include "devices/restore_differences.h"

#include "devices/setting_keys.h"

namespace zentrel {

namespace {

std::string Assignment(SettingId setting, const SavedDevice& saved, const InventoryDevice& device,
                       bool fromSaved) {
  if (saved.kind == DeviceKind::Transmitter) {
    return SettingAssignment(setting, fromSaved ? saved.tx : device.tx);
  }
  return SettingAssignment(setting, fromSaved ? saved.rx : device.rx);
}

// "group=12" is shown as 12 under the setting "group" (a name may hold
// spaces, so everything after the key is the value); the IP setup, written
// as three keys at once, keeps its keys.
std::string ValueOf(SettingId setting, const std::string& assignment) {
  const std::string prefix = std::string(SettingKey(setting)) + "=";
  if (setting != SettingId::IpSetup && assignment.compare(0, prefix.size(), prefix) == 0) {
    return assignment.substr(prefix.size());
  }
  return assignment;
}

}  // namespace

std::vector<RestoreDifference> RestoreDifferenceRows(const SavedDevice& saved,
                                                     const InventoryDevice& found,
                                                     const UpdatePlan& plan) {
  std::vector<RestoreDifference> rows;
  rows.reserve(plan.steps.size());
  for (const UpdateStep& step : plan.steps) {
    RestoreDifference row;
    row.setting = SettingKey(step.setting);
    row.onDevice = ValueOf(step.setting, Assignment(step.setting, saved, found, false));
    row.inFile = ValueOf(step.setting, Assignment(step.setting, saved, found, true));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zentrel
