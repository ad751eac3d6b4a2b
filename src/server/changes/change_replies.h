// The answers of device changes: which HTTP status a failure is and its
// words, the same words the client prints for it.
#pragma once

#include <string>

#include "devices/fleet_inventory.h"
#include "devices/read_plan.h"
#include "server/changes/device_changes.h"

namespace zentrel::server {

// 400: bad input; nothing was sent to any device.
ChangeReply BadInput(const std::string& words);
// 409: an upgrade holds the device.
ChangeReply BusyReply(const DeviceRef& device);
// 504 when no answer came (the answer window passed, or no route to the
// device), 502 when the device refused or answered with a failure; the
// words as the client's: "127.0.1.2: writing the group ID failed: no answer".
ChangeReply FailureReply(const DeviceRef& device, const CommandFailure& failure);
int FailureStatus(const CommandFailure& failure);

// A known device as the device layer's reads take it, not yet read.
InventoryDevice UnreadDevice(const DeviceRef& device);

// "2026-12-17T09:40:00Z", now.
std::string UtcTimeNow();

}  // namespace zentrel::server
