/*
 * Converts devices that were read into the text of a backup and back, and works out what a restore
 * has to write. SaveDevice and BackupJson make the text; ParseBackup checks it and rebuilds the
 * devices. For a restore, SelectSavedDevices picks entries by index, MatchSavedDevices pairs them
 * with found devices, and RestorePlan, RestoreDifferences and RestoreMismatches compare the two
 * sides before and after the writes. Settings travel as key=value texts beside the typed tx or rx
 * settings. Nothing here opens a file or talks to a device.
 */
#include "devices/fleet_backup.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "devices/json_text.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

using nlohmann::json;

// Our files nest four deep (file, devices, device, settings); anything much
// deeper is not one of them, and is refused before a parser walks it.
constexpr int kMaxNesting = 8;
constexpr size_t kMaxTextBytes = 128;  // any text value in a backup
constexpr size_t kMaxShownBytes = 40;  // of a refused value, in a message

// Counts brackets in one pass without parsing, and skips those inside strings, so a name such as
// "a[b" adds no depth. It returns as soon as the limit is passed: nine opening brackets in a row
// give 9, however much text follows. Brackets that do not pair up are left for the JSON parser to
// refuse.
int NestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is passed over whatever it is, so an escaped quote does
      // not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > kMaxNesting) return deepest;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

// The cut comes before the escaping, so the limit counts bytes of the value and not of its
// escapes: a 50-byte value shows its first 40 bytes and then "... (50 bytes)".
std::string Shown(std::string_view text) {
  if (text.size() <= kMaxShownBytes) return EscapeControlText(text);
  return EscapeControlText(text.substr(0, kMaxShownBytes)) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

// Checks that an object holds only the keys given.
bool OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& where,
              std::string* error) {
  // An unknown key is refused and not ignored, so that a restore does not silently drop something
  // the file holds. The first one found ends the check.
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
      *error = where + ": unknown key '" + Shown(key) + "'";
      return false;
    }
  }
  return true;
}

// An optional key that is absent counts as success and leaves the value as the caller set it. On a
// failure the value is also left alone, and the error names the place and the key.
bool TextMember(const json& object, const char* key, bool required, const std::string& where,
                std::string* value, std::string* error) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (!required) return true;
    *error = where + ": '" + key + "' is missing";
    return false;
  }
  if (!it->is_string()) {
    *error = where + ": '" + key + "' must be a text";
    return false;
  }
  const std::string& text = it->get_ref<const std::string&>();
  if (text.size() > kMaxTextBytes) {
    *error = where + ": '" + key + "' is too long (" + std::to_string(text.size()) + " bytes)";
    return false;
  }
  *value = text;
  return true;
}

// The read flags are not looked at here: SaveDevice calls this only after it has made sure that
// the device's read report is complete.
template <class Settings>
void SaveAssignments(const Settings& settings, DeviceKind kind, SavedDevice* saved) {
  const std::vector<std::string> keys = SettingKeys(kind);
  for (const SettingValue& value : SettingValues(settings)) {
    // A value without a key among the kind's setting keys is left out. ParseDevice checks against
    // the same list and would refuse the whole file for it.
    if (std::find(keys.begin(), keys.end(), value.key) == keys.end()) continue;
    // The name is taken raw, so that the checks below see its own bytes and a restore gets them
    // back; the other settings use their shown text.
    std::string text = value.key == "name" ? value.raw : value.text;
    // A name `set` would refuse cannot be given back; it is left out
    // rather than saved in a form that restores something else.
    if (value.key == "name" && (!IsValidUtf8(text) || HasControlCharacters(text))) continue;
    saved->assignments.push_back(value.key + "=" + text);
  }
}

// Fills the device step by step, so a failure leaves it half filled; ParseBackup passes a new one
// each time and drops it then. The index counts from 0 and messages count from 1, so index 0 is
// "device 1".
bool ParseDevice(const json& entry, size_t index, SavedDevice* saved, std::string* error) {
  const std::string where = "device " + std::to_string(index + 1);
  if (!entry.is_object()) {
    *error = where + ": must be an object";
    return false;
  }
  if (!OnlyKeys(entry, {"kind", "name", "ip", "mac", "versions", "settings"}, where, error))
    return false;
  std::string kind, ip, mac;
  if (!TextMember(entry, "kind", true, where, &kind, error) ||
      !TextMember(entry, "name", true, where, &saved->name, error) ||
      !TextMember(entry, "ip", true, where, &ip, error) ||
      !TextMember(entry, "mac", true, where, &mac, error)) {
    return false;
  }
  if (kind != "tx" && kind != "rx") {
    *error = where + ": kind '" + Shown(kind) + "' is neither tx nor rx";
    return false;
  }
  // Must be set before the settings are looked at: the kind decides which keys are allowed and
  // which typed settings the texts are parsed into.
  saved->kind = kind == "tx" ? DeviceKind::Transmitter : DeviceKind::Receiver;
  if (!ParseDottedQuad(ip, &saved->ip)) {
    *error = where + ": ip '" + Shown(ip) + "' is not a dotted-quad address";
    return false;
  }
  if (!ParseMacAddress(mac, saved->mac.data())) {
    *error = where + ": mac '" + Shown(mac) + "' is not 12 hexadecimal digits";
    return false;
  }
  const auto versions = entry.find("versions");
  if (versions != entry.end()) {
    if (!versions->is_object() || versions->size() > 4) {
      *error = where + ": 'versions' must be an object of at most 4 texts";
      return false;
    }
    for (const auto& [key, value] : versions->items()) {
      std::string text;
      if (key.size() > 32 ||
          !TextMember(*versions, key.c_str(), true, where + " versions", &text, error)) {
        // TextMember has already written the error, unless the length test kept it from running.
        if (key.size() > 32) *error = where + ": a version name is too long";
        return false;
      }
      saved->versions.emplace_back(key, text);
    }
  }
  const auto settings = entry.find("settings");
  if (settings == entry.end() || !settings->is_object()) {
    *error = where + ": 'settings' must be an object";
    return false;
  }
  const std::vector<std::string> keys = SettingKeys(saved->kind);
  // This JSON type sorts the keys of an object, so the assignments come out in alphabetical order,
  // not in the order of the file.
  for (const auto& [key, value] : settings->items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      *error = where + ": unknown setting '" + Shown(key) + "' for a " + KindName(saved->kind);
      return false;
    }
    std::string text;
    if (!TextMember(*settings, key.c_str(), true, where + " settings", &text, error)) return false;
    saved->assignments.push_back(key + "=" + text);
  }
  IpSetupParts parts;
  std::string problem;
  // Parsed while loading, so that a value that does not parse refuses the file before a restore
  // has begun. The assignments stay as texts, and the typed settings made from them are what
  // RestorePlan compares.
  const bool parsed =
      saved->kind == DeviceKind::Transmitter
          ? ParseSettingAssignments(saved->assignments, &saved->tx, &parts, &problem)
          : ParseSettingAssignments(saved->assignments, &saved->rx, &parts, &problem);
  if (!parsed) {
    *error = where + " (" + ip + "): " + problem;
    return false;
  }
  // The three parts travel as one record: all or none.
  if (parts.Any() && !parts.All()) {
    *error = where + " (" + ip + "): ip, netmask and gateway must be saved together";
    return false;
  }
  return true;
}

// Leaves a field out by clearing its read flag, and does so on a copy, so the saved settings stay
// whole for the comparisons that follow. The MAC address is left out in both cases, since it tells
// units apart and is not something to carry over to another one.
template <class Settings>
Settings RestoreWanted(const Settings& saved, bool network) {
  Settings wanted = saved;
  wanted.macAddress.read = false;
  if (!network) {
    wanted.dhcp.read = false;
    wanted.ipSetup.read = false;
  }
  return wanted;
}

// Shortens "group=5" and "group=12" to "group: 5 -> 12". That needs a first text with an equals
// sign and no space, and a second text that starts with the same key and equals sign. Otherwise
// both are shown whole, as with a text that holds a space, where a cut at the first equals sign
// could fall in the wrong place.
std::string Difference(const std::string& from, const std::string& to) {
  const size_t equals = from.find('=');
  if (equals != std::string::npos && from.find(' ') == std::string::npos &&
      to.compare(0, equals + 1, from, 0, equals + 1) == 0) {
    return from.substr(0, equals) + ": " + from.substr(equals + 1) + " -> " + to.substr(equals + 1);
  }
  return from + " -> " + to;
}

// The saved kind decides which settings are used on both sides, so the device must be of that
// kind; otherwise settings that do not belong to it would be compared. MatchSavedDevices pairs
// only devices of one kind.
std::string Assignment(SettingId setting, const SavedDevice& saved, const InventoryDevice& device,
                       bool fromSaved) {
  if (saved.kind == DeviceKind::Transmitter) {
    return SettingAssignment(setting, fromSaved ? saved.tx : device.tx);
  }
  return SettingAssignment(setting, fromSaved ? saved.rx : device.rx);
}

}  // namespace

// Refuses a device that was not read, did not answer or has gaps in its report, and then leaves
// the output untouched. The rest relies on this check, as it copies values without looking at
// their read flags.
bool SaveDevice(const InventoryDevice& device, SavedDevice* saved) {
  if (!device.read || device.report.unanswered || !device.report.Complete()) return false;
  SavedDevice made;
  made.kind = device.kind;
  std::memcpy(made.ip.data(), device.found.deviceIp, 4);
  if (device.kind == DeviceKind::Transmitter) {
    // This name is for display. The one a restore writes is in the settings, so a name left out
    // there can still be seen here.
    made.name = ShownText(device.tx.deviceName.value);
    made.mac = device.tx.macAddress.value;
    made.versions = {{"tx", ShownText(device.tx.txFirmwareVersion.value)},
                     {"encoder", ShownText(device.tx.encoderFirmwareVersion.value)}};
    made.tx = device.tx;
    SaveAssignments(device.tx, device.kind, &made);
  } else {
    made.name = ShownText(device.rx.deviceName.value);
    made.mac = device.rx.macAddress.value;
    made.versions = {{"rx", ShownText(device.rx.rxFirmwareVersion.value)}};
    made.rx = device.rx;
    SaveAssignments(device.rx, device.kind, &made);
  }
  *saved = made;
  return true;
}

// The ordered JSON type keeps the keys in the order they are added, so the file opens with its
// format and version and ends with the warnings.
std::string BackupJson(const SavedNetwork& network) {
  nlohmann::ordered_json file = {{"format", kBackupFormatName},
                                 {"version", network.version},
                                 {"created", network.created},
                                 {"devices", nlohmann::ordered_json::array()}};
  for (const SavedDevice& device : network.devices) {
    nlohmann::ordered_json versions = nlohmann::ordered_json::object();
    for (const auto& [key, text] : device.versions) versions[key] = text;
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const std::string& assignment : device.assignments) {
      // Split at the first equals sign, so that a value may hold one itself: "name=A=B" gives the
      // key "name" and the value "A=B". Both makers of assignments, SaveAssignments and
      // ParseDevice, put the sign in.
      const size_t equals = assignment.find('=');
      settings[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    }
    file["devices"].push_back({{"kind", KindWord(device.kind)},
                               {"name", device.name},
                               {"ip", FormatDottedQuad(device.ip)},
                               {"mac", FormatMacAddress(device.mac)},
                               {"versions", versions},
                               {"settings", settings}});
  }
  file["warnings"] = network.warnings;
  return JsonText(file, JsonLayout::Indented) + "\n";
}

// Size and nesting are checked on the bare text, before the parser builds anything from it. The
// result grows in a local object and is moved out only at the end, so after a failure the caller's
// network is as it was and the error says why. One bad device refuses the whole file.
bool ParseBackup(std::string_view text, SavedNetwork* network, std::string* error) {
  if (text.size() > kBackupMaxBytes) {
    *error = "the file is too large for a backup (" + std::to_string(text.size()) + " bytes)";
    return false;
  }
  if (NestingDepth(text) > kMaxNesting) {
    *error = "the file is not a backup: it nests deeper than any backup does";
    return false;
  }
  // With exceptions switched off by the last argument, text that is not JSON gives a discarded
  // value, tested next, instead of a throw.
  const json file = json::parse(text, nullptr, false);
  if (file.is_discarded()) {
    *error = "the file is not a backup: it is not complete JSON (damaged or cut short?)";
    return false;
  }
  // The order of the tests matters: looking up a missing key with brackets in a constant JSON
  // object is undefined, so contains has to come first.
  if (!file.is_object() || !file.contains("format") || file["format"] != kBackupFormatName) {
    *error = std::string("the file is not a backup: it does not say \"format\": \"") +
             kBackupFormatName + "\"";
    return false;
  }
  if (!OnlyKeys(file, {"format", "version", "created", "devices", "warnings"}, "the file", error)) {
    return false;
  }
  const auto version = file.find("version");
  // Only a JSON integer will do: 1.0 or the text "1" is treated like a missing version.
  if (version == file.end() || !version->is_number_integer()) {
    *error = "the file has no format version";
    return false;
  }
  if (*version != kBackupFormatVersion) {
    *error = "the file has format version " + JsonText(*version) +
             ", which this program does not know (it reads version " +
             std::to_string(kBackupFormatVersion) + ")";
    return false;
  }
  SavedNetwork parsed;
  if (!TextMember(file, "created", false, "the file", &parsed.created, error)) return false;
  const auto devices = file.find("devices");
  if (devices == file.end() || !devices->is_array()) {
    *error = "the file has no list of devices";
    return false;
  }
  if (devices->size() > kBackupMaxDevices) {
    *error = "the file lists " + std::to_string(devices->size()) + " devices, more than " +
             std::to_string(kBackupMaxDevices);
    return false;
  }
  // Devices saved with one MAC address are kept: a restore leaves them
  // alone (it cannot tell which unit is which) and restores the others.
  for (size_t i = 0; i < devices->size(); ++i) {
    SavedDevice device;
    if (!ParseDevice((*devices)[i], i, &device, error)) return false;
    parsed.devices.push_back(std::move(device));
  }
  const auto warnings = file.find("warnings");
  if (warnings != file.end()) {
    // The list itself is optional. When present, it may hold up to two entries for each device a
    // file is allowed to have.
    if (!warnings->is_array() || warnings->size() > kBackupMaxDevices * 2) {
      *error = "the file's 'warnings' must be a list of texts";
      return false;
    }
    for (const json& warning : *warnings) {
      if (!warning.is_string()) {
        *error = "the file's 'warnings' must be a list of texts";
        return false;
      }
      parsed.warnings.push_back(warning.get<std::string>());
    }
  }
  *network = std::move(parsed);
  return true;
}

// Compares each device with the whole list, while the set keeps an address from being reported
// again at its later holders. Three devices with one MAC address so give one warning, with their
// IP addresses joined as "A, B and C". The promise in its last words is kept by MatchSavedDevices,
// which gives such devices a problem and no match.
std::vector<std::string> DuplicateMacWarnings(const SavedNetwork& network) {
  std::vector<std::string> warnings;
  std::set<MacAddress> reported;
  for (size_t i = 0; i < network.devices.size(); ++i) {
    const MacAddress& mac = network.devices[i].mac;
    if (reported.count(mac) != 0) continue;
    std::vector<std::string> holders;
    for (const SavedDevice& other : network.devices) {
      if (other.mac == mac) holders.push_back(FormatDottedQuad(other.ip));
    }
    if (holders.size() < 2) continue;
    reported.insert(mac);
    std::string joined;
    for (size_t h = 0; h < holders.size(); ++h) {
      if (h > 0) joined += h + 1 == holders.size() ? " and " : ", ";
      joined += holders[h];
    }
    warnings.push_back("MAC address " + FormatMacAddress(mac) + " is saved for " + joined +
                       "; a restore leaves these devices alone");
  }
  return warnings;
}

// Gives indexes into the network's devices, which hold only as long as that list is not changed.
// The output is written only on success.
bool SelectSavedDevices(const SavedNetwork& network, const RestoreOptions& options,
                        std::vector<int>* selected, std::string* error) {
  std::vector<int> chosen;
  if (options.fromMac.has_value() != options.toIp.has_value()) {
    *error = "--from and --to go together";
    return false;
  }
  if (options.fromMac) {
    for (size_t i = 0; i < network.devices.size(); ++i) {
      // More than one entry may have this MAC address. All are chosen here, and MatchSavedDevices
      // then gives each of them a problem.
      if (network.devices[i].mac == *options.fromMac) chosen.push_back(static_cast<int>(i));
    }
    if (chosen.empty()) {
      *error = "no device with MAC address " + FormatMacAddress(*options.fromMac) +
               " is saved in the file";
      return false;
    }
    if (!options.only.empty()) {
      *error = "--from and --to restore one device; no addresses may be listed with them";
      return false;
    }
    *selected = chosen;
    return true;
  }
  // The result follows the order of the listed addresses, not that of the file. An address listed
  // twice adds nothing the second time: B, A, B gives the index of B and then that of A. Several
  // saved devices with one address are all chosen.
  for (const Ipv4Address& ip : options.only) {
    bool saved = false;
    for (size_t i = 0; i < network.devices.size(); ++i) {
      if (network.devices[i].ip != ip) continue;
      saved = true;
      if (std::find(chosen.begin(), chosen.end(), static_cast<int>(i)) == chosen.end()) {
        chosen.push_back(static_cast<int>(i));
      }
    }
    if (!saved) {
      *error = "no device with the address " + FormatDottedQuad(ip) + " is saved in the file";
      return false;
    }
  }
  // No addresses listed means the whole file, in its own order.
  if (options.only.empty()) {
    for (size_t i = 0; i < network.devices.size(); ++i) chosen.push_back(static_cast<int>(i));
  }
  *selected = chosen;
  return true;
}

// Gives one target for each selected index, in the same order, with either the position of its
// match in the found list or a problem in words. The caller can so line up results with the
// selection, and one unmatched device does not hold up the others.
std::vector<RestoreTarget> MatchSavedDevices(const SavedNetwork& network,
                                             const std::vector<int>& selected,
                                             const RestoreOptions& options,
                                             const std::vector<InventoryDevice>& found) {
  std::vector<RestoreTarget> targets;
  for (int index : selected) {
    const SavedDevice& saved = network.devices[static_cast<size_t>(index)];
    RestoreTarget target;
    target.saved = index;
    target.replacement = options.toIp.has_value();
    // Counted over the whole file and not over the selection, so choosing just one of two devices
    // with the same MAC address does not make it restorable. The same holds for a replacement.
    const auto sameMac =
        std::count_if(network.devices.begin(), network.devices.end(),
                      [&](const SavedDevice& other) { return other.mac == saved.mac; });
    if (sameMac > 1) {
      target.problem = "MAC address " + FormatMacAddress(saved.mac) + " is saved for " +
                       std::to_string(sameMac) +
                       " devices in the file; which unit is meant is unclear";
      targets.push_back(target);
      continue;
    }
    std::vector<int> matches;
    for (size_t f = 0; f < found.size(); ++f) {
      const InventoryDevice& device = found[f];
      if (device.kind != saved.kind) continue;
      // A replacement is another unit with a MAC address of its own, so it is found by the given
      // IP address. The kind must still agree, as tested above.
      if (target.replacement) {
        if (std::memcmp(device.found.deviceIp, options.toIp->data(), 4) == 0) {
          matches.push_back(static_cast<int>(f));
        }
        continue;
      }
      // A device whose MAC address is not known cannot match here. The saved IP address plays no
      // part, so a unit that has moved to another address is still found.
      const FleetMember member = MemberOf(device);
      if (member.mac && *member.mac == saved.mac) matches.push_back(static_cast<int>(f));
    }
    if (matches.empty() && !target.replacement) {
      // A device of the kind at the saved address that did not answer may
      // well be the one: said as silence, not as a device missing.
      for (size_t f = 0; f < found.size(); ++f) {
        // Only a device that did not answer qualifies. One that answered at the saved address with
        // a different MAC address is another unit and must not receive these settings.
        if (found[f].kind == saved.kind && !MemberOf(found[f]).answered &&
            std::memcmp(found[f].found.deviceIp, saved.ip.data(), 4) == 0) {
          matches.push_back(static_cast<int>(f));
        }
      }
    }
    if (matches.size() == 1) {
      target.found = matches[0];
    } else if (matches.empty()) {
      target.problem = target.replacement
                           ? std::string("no ") + KindName(saved.kind) + " was found at " +
                                 FormatDottedQuad(*options.toIp)
                           : std::string("no ") + KindName(saved.kind) + " with MAC address " +
                                 FormatMacAddress(saved.mac) + " was found";
    } else {
      target.problem = std::to_string(matches.size()) + " devices were found " +
                       (target.replacement ? "at " + FormatDottedQuad(*options.toIp)
                                           : "with MAC address " + FormatMacAddress(saved.mac)) +
                       "; which one is meant is unclear";
    }
    targets.push_back(target);
  }
  return targets;
}

// Plans the way from what the device holds now to what the file saved. The found device must be of
// the saved kind, as the kind selects the settings on both sides.
UpdatePlan RestorePlan(const SavedDevice& saved, const InventoryDevice& found, bool network) {
  if (saved.kind == DeviceKind::Transmitter) {
    return PlanChangedSettings(found.tx, RestoreWanted(saved.tx, network));
  }
  return PlanChangedSettings(found.rx, RestoreWanted(saved.rx, network));
}

// The found device must still hold the settings read before the writes. After a new read both
// sides would be alike, and a line would say "group: 12 -> 12" in place of "group: 5 -> 12".
std::vector<std::string> RestoreDifferences(const SavedDevice& saved, const InventoryDevice& found,
                                            const UpdatePlan& plan) {
  std::vector<std::string> differences;
  for (const UpdateStep& step : plan.steps) {
    differences.push_back(Difference(Assignment(step.setting, saved, found, false),
                                     Assignment(step.setting, saved, found, true)));
  }
  return differences;
}

// Here the device must hold the settings read after the writes. Only settings in the plan are
// compared, so another difference, such as an IP setup left out of the restore, is not reported.
// The comparison is between texts: a saved "group=2" against a read "group=5" gives "wrote
// group=2, reads back group=5". An empty list means that the planned settings read back as saved.
std::vector<std::string> RestoreMismatches(const SavedDevice& saved,
                                           const InventoryDevice& readBack,
                                           const UpdatePlan& plan) {
  std::vector<std::string> mismatches;
  for (const UpdateStep& step : plan.steps) {
    const std::string wanted = Assignment(step.setting, saved, readBack, true);
    const std::string now = Assignment(step.setting, saved, readBack, false);
    if (wanted != now) mismatches.push_back("wrote " + wanted + ", reads back " + now);
  }
  return mismatches;
}

}  // namespace zentrel
