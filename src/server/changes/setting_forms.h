// What the browser interface's settings forms need of the server: the
// table of settings as data (so that a page draws its fields and choices
// from the device layer's own table), the checks of a PATCH body (set's
// checks and words, shared by the real PATCH and its dry run), and what a
// PATCH would write to a device as last read.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/fleet_inventory.h"
#include "devices/setting_plan.h"

namespace zentrel::server {

// A PATCH body (an object of `set`'s keys and values; the numbers may be
// JSON numbers) checked in full into a plan; false with set's words.
bool PatchSettingPlan(DeviceKind kind, const nlohmann::json& body, SettingPlan* plan,
                      std::string* error);

// The writes the plan would make to the device as `last` holds it: the
// steps of the Update plan, in order, that differ from its last reading
// (or whose value it never read), as set's assignments ("osd=on").
std::vector<std::string> WouldWrite(const SettingPlan& plan, const InventoryDevice& last);

// {"tx": [ROW, ...], "rx": [ROW, ...]}, the rows `get` shows in its order:
// {"name", "words", "field" (the device JSON's field), "read_only",
//  "keys": [{"key", "words", "expected", "field", "choices" (when a fixed
//  list), "flag_words" (when the device JSON shows it as a flag: the words
//  of false and true)}]}.
nlohmann::ordered_json SettingFormsJson();

// The device JSON's field that shows a key's (or a row's) value.
std::string DeviceFieldOf(const std::string& keyOrRow);

}  // namespace zentrel::server
