// A second look at devices already read: what can change behind the
// table's back or through one of its own writes.  The route of a receiver is
// its group ID, and the transmitter it follows comes from its status, so the
// two are always read together: a table that showed one new and the other
// old would contradict itself.
#pragma once

#include <vector>

#include "devices/fleet_inventory.h"
#include "devices/fleet_runner.h"

namespace zentrel {

// The group ID, then (when that answered) one status cycle.  A group ID that
// cannot be read is marked not read rather than left showing the old value,
// and the failure is the status's.
void ReadInventoryLive(InventoryDevice* device);

// The same for every device that answered its reads, `parallel` at once.
void RefreshInventoryLive(std::vector<InventoryDevice>* devices, int parallel,
                          const FleetFinished& onFinished, const FleetCancel* cancel);

// After an upgrade: the firmware versions alone, read into the record; a
// version that cannot be read is marked not read (the old one is no longer
// true either).
void ReadInventoryVersions(InventoryDevice* device);

}  // namespace zentrel
