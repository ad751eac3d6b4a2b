/*
 * Turns what was read from one device into a JSON object whose keys keep the order in which they
 * were added. The typed settings go in first under fixed keys, the setting table then fills in
 * keys still absent, and the status keys and the outcome of the reads come last. A value whose
 * read flag is clear becomes null; only the device names have a second source, the scan. The
 * functions keep no state between calls and send nothing to a device.
 */
#include "devices/device_json.h"

#include <cstring>
#include <utility>

#include "devices/setting_table.h"
#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

using Json = DeviceJsonObject;

template <class T>
Json Number(const Field<T>& field) {
  return field.read ? Json(static_cast<long>(field.value)) : Json(nullptr);
}

// Any non-zero value counts as true, so 2 shows as true just as 1 does.
Json Flag(const Field<int>& field) { return field.read ? Json(field.value != 0) : Json(nullptr); }

// The word function is called only for a field that was read, so a leftover value is not given a
// word.
Json Word(const Field<int>& field, const char* (*word)(int)) {
  return field.read ? Json(word(field.value)) : Json(nullptr);
}

Json Text(const Field<TextField>& field) {
  return field.read ? Json(TextFieldBytes(field.value)) : Json(nullptr);
}

Json Address(const uint8_t* address) { return Json(FormatDottedQuad(address)); }

// One body serves both kinds, since the transmitter and receiver settings name these members
// alike.
template <class Settings>
void Common(const InventoryDevice& device, const Settings& s, Json* json) {
  Json& j = *json;
  j["kind"] = KindWord(device.kind);
  if (s.deviceName.read) {
    j["name"] = TextFieldBytes(s.deviceName.value);
  } else if (device.found.deviceName[0] != 0) {
    // The name the device gave the scan, when its own read failed.
    j["name"] = TextFieldBytes(device.found.deviceName, kDeviceNameSize);
  } else {
    j["name"] = nullptr;
  }
  // Taken from the scan and not from the settings, so it is present even when no setting was read.
  // The static_ip below is the stored setup and may differ from it.
  j["ip"] = Address(device.found.deviceIp);
  j["mac"] = s.macAddress.read ? Json(FormatMacAddress(s.macAddress.value)) : Json(nullptr);
  j["dhcp"] = Flag(s.dhcp);
  // Address, netmask and gateway share one field with one read flag, so the three are either all
  // shown or all null.
  j["static_ip"] = s.ipSetup.read ? Address(s.ipSetup.value.address) : Json(nullptr);
  j["netmask"] = s.ipSetup.read ? Address(s.ipSetup.value.netmask) : Json(nullptr);
  j["gateway"] = s.ipSetup.read ? Address(s.ipSetup.value.gateway) : Json(nullptr);
  j["group"] = Number(s.groupId);
  j["baud"] = Number(s.uartBaudrate);
}

// "fhd-bitrate" as "fhd_bitrate".
std::string JsonKey(std::string_view key) {
  std::string json(key);
  for (char& c : json) {
    if (c == '-') c = '_';
  }
  return json;
}

// The settings of the table the keys above leave out, each in the form
// `get` shows it (a number, a flag, else its text), null when not read.
template <class Settings>
void OtherSettings(const Settings& s, Json* json) {
  for (const SettingRow<Settings>& row : SettingTableOf<Settings>().rows) {
    for (const KeyRule& rule : row.keys) {
      const std::string key = JsonKey(rule.key);
      // A key already written by Common or DeviceJson keeps its value and its place. That is why
      // this runs after them.
      if (json->contains(key)) continue;
      const SettingValue value = row.shown(rule.key, s);
      if (!value.read) {
        (*json)[key] = nullptr;
      } else if (value.form == ValueForm::Number) {
        (*json)[key] = value.number;
      } else if (value.form == ValueForm::Flag) {
        (*json)[key] = value.flag;
      } else {
        (*json)[key] = value.raw;
      }
    }
  }
}

// The settings shown as flags (dhcp and screen above), by their keys of
// `set`; off and on are the values 0 and 1 of both.
constexpr std::pair<std::string_view, const WordList*> kFlagSettings[] = {
    {"dhcp", &kDhcpWords},
    {"screen", &kScreenWords},
};

}  // namespace

std::span<const char* const> DeviceJsonFlagWords(std::string_view key) {
  for (const auto& [flag, words] : kFlagSettings) {
    if (flag == key) return words->words;
  }
  return {};
}

DeviceJsonObject DeviceStatusJson(const DeviceStatus& status) {
  Json j = Json::object();
  j["lan"] = Flag(status.lanStatus);
  j["video_lock"] = Flag(status.videoLockMode);
  j["hdcp"] = Flag(status.videoHdcpMode);
  // For a transmitter the key is absent altogether, not null.
  if (status.kind == DeviceKind::Receiver) {
    j["tx_ip"] = status.txIp.read ? Address(status.txIp.value.data()) : Json(nullptr);
  }
  return j;
}

DeviceJsonObject DeviceJson(const InventoryDevice& device,
                            const std::vector<InventoryDevice>& all) {
  Json j = Json::object();
  if (device.kind == DeviceKind::Transmitter) {
    const TxSettings& s = device.tx;
    Common(device, s, &j);
    j["fhd_bitrate"] = Number(s.fhdBitrate);
    j["hd_bitrate"] = Number(s.hdBitrate);
    j["sd_bitrate"] = Number(s.sdBitrate);
    j["fhd_downscale"] = Word(s.fhdDownscale, FhdDownscaleWord);
    j["hd_downscale"] = Word(s.hdDownscale, HdDownscaleWord);
    j["output_path"] = Number(s.streamOutputPath);
    j["version"] = Text(s.txFirmwareVersion);
    j["encoder_version"] = Text(s.encoderFirmwareVersion);
    OtherSettings(s, &j);
  } else {
    const RxSettings& s = device.rx;
    Common(device, s, &j);
    j["screen"] = Flag(s.screenMode);
    j["osd"] = Word(s.osdMode, OsdWord);
    j["version"] = Text(s.rxFirmwareVersion);
    OtherSettings(s, &j);
  }
  const Json status = DeviceStatusJson(device.status);
  // Copied one by one, so that the status keys sit flat beside the settings and not in a nested
  // object.
  for (const auto& [key, value] : status.items()) j[key] = value;
  if (device.kind == DeviceKind::Receiver) {
    // Set before the search, so that a receiver's JSON has the key even when its tx_ip was not
    // read or belongs to no device in the list.
    j["tx_name"] = nullptr;
    if (device.status.txIp.read) {
      for (const InventoryDevice& other : all) {
        if (other.kind == DeviceKind::Transmitter &&
            std::memcmp(other.found.deviceIp, device.status.txIp.value.data(), 4) == 0) {
          j["tx_name"] = other.tx.deviceName.read
                             ? TextFieldBytes(other.tx.deviceName.value)
                             : TextFieldBytes(other.found.deviceName, kDeviceNameSize);
          break;
        }
      }
    }
  }
  j["status"] = InventoryStateWord(StateOf(device));
  return j;
}

}  // namespace zentrel
