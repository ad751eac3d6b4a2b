#include "devices/restore_differences.h"

#include "devices/setting_table.h"

namespace zentrel {

namespace {

// A setting of one key is shown by its value alone under that key ("group":
// 12; a name may hold spaces, so nothing is split); the IP setup, written as
// three keys at once, keeps its keys.
template <class Settings>
std::string ValueText(const SettingRow<Settings>& row, const Settings& settings) {
  if (row.keys.size() == 1) return row.format(row.keys[0].key, settings);
  return RowAssignment(row, settings);
}

template <class Settings>
std::vector<RestoreDifference> Rows(const Settings& saved, const Settings& found,
                                    const UpdatePlan& plan) {
  std::vector<RestoreDifference> rows;
  rows.reserve(plan.steps.size());
  for (const UpdateStep& step : plan.steps) {
    const SettingRow<Settings>* row = FindSettingRow<Settings>(step.setting);
    if (row == nullptr) continue;
    rows.push_back({row->name, ValueText(*row, found), ValueText(*row, saved)});
  }
  return rows;
}

}  // namespace

std::vector<RestoreDifference> RestoreDifferenceRows(const SavedDevice& saved,
                                                     const InventoryDevice& found,
                                                     const UpdatePlan& plan) {
  if (saved.kind == DeviceKind::Transmitter) return Rows(saved.tx, found.tx, plan);
  return Rows(saved.rx, found.rx, plan);
}

}  // namespace zentrel
