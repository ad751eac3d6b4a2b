/*
 * Turns scan results into a device list, fills it over the network and renders it as table rows,
 * CSV or JSON. InventoryFromScan makes unread entries, ReadInventory fetches settings and then
 * status, and RefreshInventoryStatus later renews the status of devices that answered. Rendering
 * works from the stored records and sends nothing. A device's position in the list is its identity
 * for the row selections, the conflict members and the warnings, so the list must not be reordered
 * between building those and using them.
 */
#include "devices/fleet_inventory.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "devices/device_json.h"
#include "devices/json_text.h"
#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

// The address comes from the scan reply, not from the settings, so it is there before any read and
// is the one the reads are sent to.
Ipv4Address FoundIp(const InventoryDevice& device) {
  Ipv4Address ip{};
  std::memcpy(ip.data(), device.found.deviceIp, 4);
  return ip;
}

uint32_t AddressKey(const Ipv4Address& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

InventoryCell Text(std::string text) {
  InventoryCell cell;
  cell.form = InventoryCell::Form::Text;
  cell.text = std::move(text);
  return cell;
}

InventoryCell Missing() { return InventoryCell{}; }

// A failed read gives a missing cell, not a zero that could pass for a real value. The text is
// made from the same number, so both agree.
template <class T>
InventoryCell Number(const Field<T>& field) {
  if (!field.read) return Missing();
  InventoryCell cell;
  cell.form = InventoryCell::Form::Number;
  cell.number = static_cast<long>(field.value);
  cell.text = std::to_string(cell.number);
  return cell;
}

// The words a column of flags shows its cells in; null for other columns.
using FlagWord = const char* (*)(int);
// Rows and InventoryColumnsJson both take their words from here, so the words announced for a
// column are those its cells are built with. A new flag column needs a case here.
FlagWord FlagWordOf(InventoryColumn column) {
  switch (column) {
    case InventoryColumn::Dhcp:
      return DhcpWord;
    case InventoryColumn::Lan:
      return LanStatusWord;
    case InventoryColumn::VideoLock:
      return VideoLockWord;
    case InventoryColumn::Hdcp:
      return HdcpWord;
    default:
      return nullptr;
  }
}

// The number is folded to 0 or 1 to fit the two words listed per column, so a raw 2 counts as 1;
// the word function still gets the raw value.
InventoryCell Flag(const Field<int>& field, const char* (*word)(int)) {
  if (!field.read) return Missing();
  InventoryCell cell;
  cell.form = InventoryCell::Form::Flag;
  cell.number = field.value != 0 ? 1 : 0;
  cell.text = word(field.value);
  return cell;
}

// The cell shows dotted text but carries a numeric key, and byKey marks that the key is the one to
// sort by.
InventoryCell Address(const Ipv4Address& ip) {
  InventoryCell cell = Text(FormatDottedQuad(ip));
  cell.sortKey = AddressKey(ip);
  cell.byKey = true;
  return cell;
}

InventoryCell VersionText(const Field<TextField>& field) {
  return field.read ? Text(ShownText(field.value)) : Missing();
}

// A template because transmitter and receiver settings are separate types that share these field
// names. The row must already have a cell for every column. The name falls back to the one in the
// scan reply when the setting was not read, so a silent device still has a name to show.
template <class Settings>
void CommonCells(const InventoryDevice& device, const Settings& s,
                 std::vector<InventoryCell>* row) {
  (*row)[static_cast<size_t>(InventoryColumn::Name)] = Text(
      ShownText(s.deviceName.read ? s.deviceName.value.data()
                                  : reinterpret_cast<const uint8_t*>(device.found.deviceName)));
  // Without a read the cell keeps its default, missing, form.
  if (s.macAddress.read) {
    (*row)[static_cast<size_t>(InventoryColumn::Mac)] = Text(FormatMacAddress(s.macAddress.value));
  }
  (*row)[static_cast<size_t>(InventoryColumn::Group)] = Number(s.groupId);
  (*row)[static_cast<size_t>(InventoryColumn::Dhcp)] =
      Flag(s.dhcp, FlagWordOf(InventoryColumn::Dhcp));
}

std::string CsvField(const std::string& text) {
  std::string field = text;
  // A spreadsheet may take a field starting with one of these characters for a formula; the
  // leading apostrophe makes it text. It is added before quoting so that it ends up inside the
  // quotes: =A1,"x" becomes "'=A1,""x""".
  if (!field.empty() && std::strchr("=+-@", field[0]) != nullptr) field = "'" + field;
  // Quotes are needed only around a comma, a quote or a line break; inside them a quote is
  // doubled.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Transmitters come first, then receivers, each in scan order.
std::vector<InventoryDevice> InventoryFromScan(const DeviceArray& transmitters,
                                               const DeviceArray& receivers) {
  std::vector<InventoryDevice> devices;
  devices.reserve(static_cast<size_t>(transmitters.count + receivers.count));
  for (const DeviceArray* list : {&transmitters, &receivers}) {
    for (int i = 0; i < list->count; ++i) {
      InventoryDevice device;
      // The two lists are told apart by address, since the items are copied the same way from
      // both.
      device.kind = list == &transmitters ? DeviceKind::Transmitter : DeviceKind::Receiver;
      device.found = list->items[i];
      // The status has not been read yet, but its kind must already match the device.
      device.status.kind = device.kind;
      devices.push_back(device);
    }
  }
  return devices;
}

// Settings go first and double as the test for life: when the first read gets no answer the rest
// are given up, and the status is not asked for either.
void ReadInventoryDevice(InventoryDevice* device) {
  const Ipv4Address ip = FoundIp(*device);
  device->report =
      device->kind == DeviceKind::Transmitter
          ? ReadDeviceSettings(ip.data(), &device->tx, ReadMode::GiveUpIfFirstUnanswered)
          : ReadDeviceSettings(ip.data(), &device->rx, ReadMode::GiveUpIfFirstUnanswered);
  // Set even when nothing answered: it means the read was tried, which is how StateOf tells
  // NoAnswer from NotRead.
  device->read = true;
  if (!device->report.unanswered) ReadInventoryStatus(device);
}

// The whole status is replaced, so values from an earlier refresh do not linger beside new ones.
void ReadInventoryStatus(InventoryDevice* device) {
  const Ipv4Address ip = FoundIp(*device);
  device->status = ReadDeviceStatus(device->kind, ip.data());
}

// Each job writes only the record at its own index, so jobs do not share a device. The vector must
// not be resized while they run, as that could move the records. The job ignores its cancel
// argument, so a device once begun is read to its end.
void ReadInventory(std::vector<InventoryDevice>* devices, int parallel,
                   const FleetFinished& onFinished, const FleetCancel* cancel) {
  FleetRead(
      static_cast<int>(devices->size()), parallel,
      [devices](int index, const FleetCancel&) {
        ReadInventoryDevice(&(*devices)[static_cast<size_t>(index)]);
        return 0;
      },
      onFinished, cancel);
}

// Settings are left as they were. A skipped device still ends its job with 0 and keeps its old
// status, and one never read is skipped too, since its first status comes with its settings.
void RefreshInventoryStatus(std::vector<InventoryDevice>* devices, int parallel,
                            const FleetFinished& onFinished, const FleetCancel* cancel) {
  FleetRead(
      static_cast<int>(devices->size()), parallel,
      [devices](int index, const FleetCancel&) {
        InventoryDevice& device = (*devices)[static_cast<size_t>(index)];
        // A device that never answered is not asked again every few seconds;
        // a refresh of the whole table (a new scan) asks it again.
        if (device.read && !device.report.unanswered) ReadInventoryStatus(&device);
        return 0;
      },
      onFinished, cancel);
}

const char* InventoryStateWord(InventoryState state) {
  switch (state) {
    case InventoryState::NotRead:
      return "not-read";
    case InventoryState::Complete:
      return "ok";
    case InventoryState::Partial:
      return "incomplete";
    case InventoryState::NoAnswer:
      return "no-answer";
  }
  return "";
}

// The order of the tests matters: the report means nothing before a read, and a silent device must
// be caught before the completeness test would call it incomplete. A status failure alone makes a
// device Partial even if all its settings were read.
InventoryState StateOf(const InventoryDevice& device) {
  if (!device.read) return InventoryState::NotRead;
  if (device.report.unanswered) return InventoryState::NoAnswer;
  if (!device.report.Complete() || device.status.failure) return InventoryState::Partial;
  return InventoryState::Complete;
}

// A device not read yet counts as answered, so a fresh scan does not report every device as
// silent. MAC and group stay empty unless their own read succeeded, which keeps them out of the
// checks that compare those values.
FleetMember MemberOf(const InventoryDevice& device) {
  FleetMember member;
  member.transmitter = device.kind == DeviceKind::Transmitter;
  member.ip = FoundIp(device);
  member.answered = !device.read || !device.report.unanswered;
  const Field<MacAddress>& mac = member.transmitter ? device.tx.macAddress : device.rx.macAddress;
  const Field<uint16_t>& group = member.transmitter ? device.tx.groupId : device.rx.groupId;
  if (mac.read) member.mac = mac.value;
  if (group.read) member.group = group.value;
  return member;
}

// Keeps order and length, so a member index in a warning is also an index into the devices.
std::vector<FleetMember> MembersOf(const std::vector<InventoryDevice>& devices) {
  std::vector<FleetMember> members;
  members.reserve(devices.size());
  for (const InventoryDevice& device : devices) members.push_back(MemberOf(device));
  return members;
}

// These keys form the CSV header line and the column list in JSON, so changing one changes both
// outputs.
const char* InventoryColumnKey(InventoryColumn column) {
  switch (column) {
    case InventoryColumn::Kind:
      return "kind";
    case InventoryColumn::Name:
      return "name";
    case InventoryColumn::Ip:
      return "ip";
    case InventoryColumn::Mac:
      return "mac";
    case InventoryColumn::Group:
      return "group";
    case InventoryColumn::Version:
      return "version";
    case InventoryColumn::EncoderVersion:
      return "encoder_version";
    case InventoryColumn::Dhcp:
      return "dhcp";
    case InventoryColumn::Lan:
      return "lan";
    case InventoryColumn::VideoLock:
      return "video_lock";
    case InventoryColumn::Hdcp:
      return "hdcp";
    case InventoryColumn::TxIp:
      return "tx_ip";
    case InventoryColumn::TxName:
      return "tx_name";
    case InventoryColumn::Status:
      return "status";
  }
  return "";
}

const char* InventoryColumnTitle(InventoryColumn column) {
  switch (column) {
    case InventoryColumn::Kind:
      return "Kind";
    case InventoryColumn::Name:
      return "Name";
    case InventoryColumn::Ip:
      return "IP";
    case InventoryColumn::Mac:
      return "MAC";
    case InventoryColumn::Group:
      return "Group ID";
    case InventoryColumn::Version:
      return "Firmware";
    case InventoryColumn::EncoderVersion:
      return "Encoder Firmware";
    case InventoryColumn::Dhcp:
      return "DHCP";
    case InventoryColumn::Lan:
      return "LAN";
    case InventoryColumn::VideoLock:
      return "Video Lock";
    case InventoryColumn::Hdcp:
      return "HDCP";
    case InventoryColumn::TxIp:
      return "Tx IP";
    case InventoryColumn::TxName:
      return "Tx Name";
    case InventoryColumn::Status:
      return "Status";
  }
  return "";
}

// Columns are numbered from 0 in enum order, the same order as the cells of InventoryRow. The
// words of a flag column stand at positions 0 and 1, matching the number in its cells; other
// columns have no "words" entry.
nlohmann::ordered_json InventoryColumnsJson() {
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (int c = 0; c < kInventoryColumnCount; ++c) {
    const auto column = static_cast<InventoryColumn>(c);
    nlohmann::ordered_json entry{{"key", InventoryColumnKey(column)},
                                 {"title", InventoryColumnTitle(column)}};
    const FlagWord word = FlagWordOf(column);
    if (word != nullptr) entry["words"] = {word(0), word(1)};
    columns.push_back(entry);
  }
  return columns;
}

// The full device list is needed besides the device itself, to look up the name of the transmitter
// a receiver reports.
std::vector<InventoryCell> InventoryRow(const InventoryDevice& device,
                                        const std::vector<InventoryDevice>& devices) {
  // Every cell starts as missing, so a column that does not apply, such as the encoder version of
  // a receiver, needs no code.
  std::vector<InventoryCell> row(kInventoryColumnCount);
  const bool tx = device.kind == DeviceKind::Transmitter;
  row[static_cast<size_t>(InventoryColumn::Kind)] = Text(KindWord(device.kind));
  row[static_cast<size_t>(InventoryColumn::Ip)] = Address(FoundIp(device));
  if (tx) {
    CommonCells(device, device.tx, &row);
    row[static_cast<size_t>(InventoryColumn::Version)] = VersionText(device.tx.txFirmwareVersion);
    row[static_cast<size_t>(InventoryColumn::EncoderVersion)] =
        VersionText(device.tx.encoderFirmwareVersion);
  } else {
    CommonCells(device, device.rx, &row);
    row[static_cast<size_t>(InventoryColumn::Version)] = VersionText(device.rx.rxFirmwareVersion);
  }
  const DeviceStatus& status = device.status;
  row[static_cast<size_t>(InventoryColumn::Lan)] =
      Flag(status.lanStatus, FlagWordOf(InventoryColumn::Lan));
  row[static_cast<size_t>(InventoryColumn::VideoLock)] =
      Flag(status.videoLockMode, FlagWordOf(InventoryColumn::VideoLock));
  row[static_cast<size_t>(InventoryColumn::Hdcp)] =
      Flag(status.videoHdcpMode, FlagWordOf(InventoryColumn::Hdcp));
  // The reported address is shown even if no transmitter in the list has it; only the name then
  // stays missing. The match is against the scanned addresses, and the first hit wins where two
  // transmitters share one.
  if (!tx && status.txIp.read) {
    row[static_cast<size_t>(InventoryColumn::TxIp)] = Address(status.txIp.value);
    for (const InventoryDevice& other : devices) {
      if (other.kind == DeviceKind::Transmitter && FoundIp(other) == status.txIp.value) {
        row[static_cast<size_t>(InventoryColumn::TxName)] = Text(ShownText(
            other.tx.deviceName.read ? other.tx.deviceName.value.data()
                                     : reinterpret_cast<const uint8_t*>(other.found.deviceName)));
        break;
      }
    }
  }
  row[static_cast<size_t>(InventoryColumn::Status)] = Text(InventoryStateWord(StateOf(device)));
  return row;
}

// Selects every device in list order, which lets the overloads without a selection use the same
// code as those with one.
static std::vector<int> AllRows(size_t count) {
  std::vector<int> rows(count);
  for (size_t i = 0; i < count; ++i) rows[i] = static_cast<int>(i);
  return rows;
}

std::string InventoryCsv(const std::vector<InventoryDevice>& devices) {
  return InventoryCsv(devices, AllRows(devices.size()));
}

std::string InventoryJson(const std::vector<InventoryDevice>& devices,
                          const std::vector<FleetWarning>& warnings) {
  return InventoryJson(devices, warnings, AllRows(devices.size()));
}

std::string InventoryCsv(const std::vector<InventoryDevice>& devices,
                         const std::vector<int>& rows) {
  std::string csv;
  for (int c = 0; c < kInventoryColumnCount; ++c) {
    csv += (c ? "," : "") + std::string(InventoryColumnKey(static_cast<InventoryColumn>(c)));
  }
  csv += "\n";
  // Lines follow the order of the selection, whose indexes must be valid for the devices. The
  // lookup still gets the full list, so a receiver shows its transmitter's name even when that
  // transmitter is not selected.
  for (int index : rows) {
    const std::vector<InventoryCell> row =
        InventoryRow(devices[static_cast<size_t>(index)], devices);
    for (int c = 0; c < kInventoryColumnCount; ++c) {
      if (c) csv += ",";
      csv += CsvField(row[static_cast<size_t>(c)].text);
    }
    csv += "\n";
  }
  return csv;
}

// Indexes are replaced by addresses, which mean something outside the program. The members must be
// the list the warnings were made from, as the indexes are used unchecked.
nlohmann::ordered_json FleetWarningsJson(const std::vector<FleetMember>& members,
                                         const std::vector<FleetWarning>& warnings) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FleetWarning& warning : warnings) {
    nlohmann::ordered_json named = nlohmann::ordered_json::array();
    for (int member : warning.members) {
      named.push_back(FormatDottedQuad(members[static_cast<size_t>(member)].ip));
    }
    list.push_back({{"type", FleetWarningTypeName(warning.type)},
                    {"devices", named},
                    {"message", warning.message}});
  }
  return list;
}

std::string InventoryJson(const std::vector<InventoryDevice>& devices,
                          const std::vector<FleetWarning>& warnings, const std::vector<int>& rows) {
  nlohmann::ordered_json json;
  json["devices"] = nlohmann::ordered_json::array();
  // Marks the selected devices by index, so each warning member is looked up directly instead of
  // searching the selection.
  std::vector<bool> given(devices.size(), false);
  for (int index : rows) {
    given[static_cast<size_t>(index)] = true;
    json["devices"].push_back(DeviceJson(devices[static_cast<size_t>(index)], devices));
  }
  // Only the warnings that name a device given (or no device at all).
  std::vector<FleetWarning> shown;
  // One selected member is enough, and the break keeps a warning from being added once per member.
  // With only device 0 selected, a warning for {0,2} stays and one for {1} is dropped.
  for (const FleetWarning& warning : warnings) {
    if (warning.members.empty()) shown.push_back(warning);
    for (int member : warning.members) {
      if (given[static_cast<size_t>(member)]) {
        shown.push_back(warning);
        break;
      }
    }
  }
  // All devices are passed, not just the selected ones, because warning indexes count in the full
  // list. The kept warning for {0,2} therefore still names both addresses.
  json["warnings"] = FleetWarningsJson(MembersOf(devices), shown);
  return JsonText(json, JsonLayout::Indented) + "\n";
}

}  // namespace zentrel
