// The words a front end shows for what a device is, beside the settings
// table (setting_table.h) and the inventory's columns (fleet_inventory.h):
// the kinds' names, the states a watched device is in, and the firmware
// images each kind takes.  Kept here once, so that a page drawn elsewhere
// (the browser's) gets them from the server instead of keeping its own.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "devices/device_kind.h"

namespace zentrel {

// Whether a watched device answers: online, offline (no answer to a poll,
// or missing from scans), or in conflict (two report one MAC address).
enum class Presence { Online, Offline, Conflict };
inline constexpr Presence kPresences[] = {Presence::Online, Presence::Offline, Presence::Conflict};
// "online", "offline", "conflict": the device JSON's status and its word.
const char* PresenceWord(Presence presence);

// "transmitters" or "receivers", for lists of one kind.
const char* KindPluralName(DeviceKind kind);

// A firmware image: what an upgrade names it by, the kind of device that
// takes it, and its words.
struct FirmwareImageKind {
  const char* image;  // "rx", "tx", "encoder"
  DeviceKind kind;
  bool encoder;       // the transmitter's encoder firmware
  const char* words;  // "receiver firmware"
};
std::span<const FirmwareImageKind> FirmwareImageKinds();

// {"kinds": [{"kind": "tx", "name": "transmitter", "plural": "transmitters"}, ...],
//  "states": [{"status": "online", "words": "online"}, ...],
//  "images": [{"image": "rx", "kind": "rx", "words": "receiver firmware"}, ...]}
nlohmann::ordered_json DeviceWordsJson();

}  // namespace zentrel
