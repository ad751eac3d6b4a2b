/*
 * Parses the arguments into the record of the given kind and fills the caller's plan only when all
 * are accepted; the other kind's record keeps its defaults.
 */
#include "devices/setting_plan.h"

namespace zentrel {

bool BuildSettingPlan(DeviceKind kind, const std::vector<std::string>& assignments,
                      SettingPlan* plan, std::string* error) {
  SettingPlan built;
  built.kind = kind;
  const bool ok = kind == DeviceKind::Transmitter
                      ? ParseSettingAssignments(assignments, &built.tx, &built.ipParts, error)
                      : ParseSettingAssignments(assignments, &built.rx, &built.ipParts, error);
  if (ok) *plan = built;
  return ok;
}

}  // namespace zentrel
