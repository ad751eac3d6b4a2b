// What a restore would change on one device, setting by setting, with the
// device's value and the file's side by side: the operator confirms from a
// table, not from arrows whose direction has to be guessed.
#pragma once

#include <string>
#include <vector>

#include "devices/fleet_backup.h"

namespace zentrel {

struct RestoreDifference {
  std::string setting;   // the key of `set`: "group", "name", ...
  std::string onDevice;  // the value the device holds now
  std::string inFile;    // the value the file holds, which the restore writes
};

// One row per step of the plan (RestorePlan), in its order.
std::vector<RestoreDifference> RestoreDifferenceRows(const SavedDevice& saved,
                                                     const InventoryDevice& found,
                                                     const UpdatePlan& plan);

}  // namespace zentrel
