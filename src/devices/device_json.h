// The JSON of one device, the same wherever a device is shown as JSON (the
// client's get, status and inventory, and the HTTP API): snake_case keys,
// flags as booleans, numbers as numbers, the list settings as the words of
// `set`, and null for a value that could not be read (never zero).
//
//   kind, name, ip (the address it was reached at), mac, dhcp, static_ip,
//   netmask, gateway, group, baud,
//   transmitter: fhd_bitrate, hd_bitrate, sd_bitrate, fhd_downscale,
//                hd_downscale, output_path, version, encoder_version
//   receiver:    screen, osd, version
//   status:      lan, video_lock, hdcp; receiver: tx_ip, tx_name
//   status (of the reads): "ok", "incomplete", "no-answer", "not-read"
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/fleet_inventory.h"
#include "devices/status_cycle.h"

namespace zentrel {

using DeviceJsonObject = nlohmann::ordered_json;

// `all`: the devices a receiver's feeding transmitter is named from (may be
// empty; tx_name is then null).
DeviceJsonObject DeviceJson(const InventoryDevice& device, const std::vector<InventoryDevice>& all);

// The words `set` takes for a setting key this JSON shows as a flag:
// [false, true], "off" and "on"; empty for a key it shows otherwise.  A
// form so shows a flag's value as one of the key's choices.
std::span<const char* const> DeviceJsonFlagWords(std::string_view key);

// The status keys alone (lan, video_lock, hdcp and, for a receiver, tx_ip).
DeviceJsonObject DeviceStatusJson(const DeviceStatus& status);

}  // namespace zentrel
