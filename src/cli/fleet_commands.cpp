/*
 * Registers and runs the commands that scan a network, read its devices and print or change how
 * receivers are fed. AddFleetCommands binds the options to one shared FleetArguments, and
 * RunFleetCommand later starts the link for the command that was parsed; backup and restore are
 * passed on to their own runner. Inventory and routes share a path: ScanAndRead builds the device
 * list, MembersOf turns it into members, and warnings and routes refer back to these lists by
 * index. Neither list may therefore be reordered or filtered between those steps.
 */
#include "cli/fleet_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/decimal_option.h"
#include "app/fleet_link.h"
#include "app/link_options.h"
#include "cli/device_commands.h"
#include "cli/fleet_restore_command.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/scan_runner.h"
#include "devices/fleet_inventory.h"
#include "devices/fleet_routes.h"
#include "devices/kind_check.h"
#include "link/address_text.h"

namespace zentrel::cli {

namespace {

// The bounds are given twice, once for the check and once for the text of the range, so both have
// to change together. Zero seconds is accepted.
void AddScanSeconds(CLI::App* command, int* seconds) {
  app::AddNumberOption(command, "--seconds", seconds, 0, app::kMaxScanSeconds,
                       app::SecondsRange(0, app::kMaxScanSeconds), "scan time, as for scan");
}

void AddParallel(CLI::App* command, int* parallel) {
  app::AddNumberOption(command, "--parallel", parallel, 1, kFleetMaxParallel,
                       app::NumberRange(1, kFleetMaxParallel), "devices read at once");
}

// Works in two passes, because the width of a column is known only after its longest cell has been
// seen. Cells are picked from a row by the column's enum value, not by position, so `columns` can
// be reordered or shortened without touching the loops; InventoryRow has to supply a cell at each
// value listed.
std::string InventoryTable(const std::vector<InventoryDevice>& devices) {
  const InventoryColumn columns[] = {
      InventoryColumn::Kind, InventoryColumn::Name,  InventoryColumn::Ip,
      InventoryColumn::Mac,  InventoryColumn::Group, InventoryColumn::Version,
      InventoryColumn::Dhcp, InventoryColumn::Lan,   InventoryColumn::VideoLock,
      InventoryColumn::Hdcp, InventoryColumn::TxIp,  InventoryColumn::Status};
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> header;
  for (InventoryColumn column : columns) header.emplace_back(InventoryColumnKey(column));
  cells.push_back(header);
  for (const InventoryDevice& device : devices) {
    const std::vector<InventoryCell> row = InventoryRow(device, devices);
    std::vector<std::string> line;
    for (InventoryColumn column : columns) {
      const std::string& text = row[static_cast<size_t>(column)].text;
      // The dash keeps an empty value visible, so that the cells after it are not taken for its
      // column.
      line.push_back(text.empty() ? "-" : text);
    }
    cells.push_back(line);
  }
  std::vector<size_t> widths(std::size(columns), 0);
  // The header is one of the lines measured, so a column is at least as wide as its title.
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  std::string table;
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // Fills up to the widest cell plus two spaces: a cell of 5 bytes in a column of width 8 is
      // followed by 8 - 5 + 2 = 5 spaces. The last column gets no padding.
      if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    table += text + "\n";
  }
  return table;
}

// "warning: shared-group: ..." on standard error, unless quiet.
void PrintFleetWarnings(const std::vector<FleetMember>& members,
                        const std::vector<FleetWarning>& warnings) {
  if (QuietOutput()) return;
  EndProgress();
  // Receivers without a transmitter are often many (a group not yet set
  // up): one line names them all.
  std::string lonely;
  int lonelyCount = 0;
  // The members of a warning are indexes into `members`, so both arguments must come from the same
  // read. Warnings of other types are printed as they are met; the receivers without a transmitter
  // are only collected, and their single line follows at the end.
  for (const FleetWarning& warning : warnings) {
    if (warning.type == FleetWarningType::NoTransmitter) {
      for (int index : warning.members) {
        const FleetMember& receiver = members[static_cast<size_t>(index)];
        lonely += (lonely.empty() ? "" : ", ") + FormatDottedQuad(receiver.ip) + " (group " +
                  (receiver.group ? std::to_string(*receiver.group) : std::string("?")) + ")";
        ++lonelyCount;
      }
      continue;
    }
    std::fprintf(stderr, "warning: %s: %s\n", FleetWarningTypeName(warning.type),
                 warning.message.c_str());
  }
  if (lonelyCount == 1) {
    std::fprintf(stderr, "warning: no-transmitter: receiver %s has a group ID no transmitter has\n",
                 lonely.c_str());
  } else if (lonelyCount > 1) {
    std::fprintf(stderr,
                 "warning: no-transmitter: %d receivers have group IDs no transmitter has: %s\n",
                 lonelyCount, lonely.c_str());
  }
  std::fflush(stderr);
}

// The list is written even when some devices stayed silent; only the exit status then tells of the
// failure. The JSON form carries the warnings as well, while CSV and the table leave them to
// PrintFleetWarnings, which prints nothing in quiet mode.
int InventoryCommand(const FleetArguments& args) {
  const std::vector<InventoryDevice> devices = ScanAndRead(args.seconds, args.parallel);
  const std::vector<FleetMember> members = MembersOf(devices);
  const std::vector<FleetWarning> warnings = FindFleetConflicts(members);
  PrintFleetWarnings(members, warnings);
  const std::string text = args.json  ? InventoryJson(devices, warnings)
                           : args.csv ? InventoryCsv(devices)
                                      : InventoryTable(devices);
  WriteOut(text);
  // With no devices at all none_of is true, so a scan that finds nothing still exits as a success.
  const bool allAnswered = std::none_of(devices.begin(), devices.end(), [](const auto& device) {
    return StateOf(device) == InventoryState::NoAnswer;
  });
  return allAnswered ? kExitOk : kExitFailed;
}

// Uses the same InventoryRow cells as the table, giving text such as "Hall (address)", but without
// the dash for an empty name. The whole list is passed along because InventoryRow asks for it.
std::string DeviceLabel(const InventoryDevice& device, const std::vector<InventoryDevice>& all) {
  const std::vector<InventoryCell> row = InventoryRow(device, all);
  return row[static_cast<size_t>(InventoryColumn::Name)].text + " (" +
         row[static_cast<size_t>(InventoryColumn::Ip)].text + ")";
}

// Builds the text and the JSON side by side and picks one at the end, so a change to one form
// usually needs its counterpart in the other. Routes come first, then silent receivers, then
// silent transmitters, which are named in the text only.
int RoutesCommand(const FleetArguments& args) {
  const std::vector<InventoryDevice> devices = ScanAndRead(args.seconds, args.parallel);
  const std::vector<FleetMember> members = MembersOf(devices);
  const std::vector<FleetRoute> routes = FleetRoutes(members);
  // What makes a route unclear or empty, as inventory warns of it.
  const std::vector<FleetWarning> warnings = FindFleetConflicts(members);
  PrintFleetWarnings(members, warnings);
  // Starting from an empty array keeps the "routes" key present when there is no receiver to list.
  nlohmann::ordered_json json = {{"routes", nlohmann::ordered_json::array()}};
  std::string text;
  // A route holds indexes, not devices; the same index is valid in `devices` and in `members`.
  for (const FleetRoute& route : routes) {
    const InventoryDevice& receiver = devices[static_cast<size_t>(route.receiver)];
    const FleetMember& member = members[static_cast<size_t>(route.receiver)];
    nlohmann::ordered_json transmitters = nlohmann::ordered_json::array();
    std::string shown;
    for (int t : route.transmitters) {
      const InventoryDevice& transmitter = devices[static_cast<size_t>(t)];
      const std::vector<InventoryCell> row = InventoryRow(transmitter, devices);
      transmitters.push_back({{"ip", row[static_cast<size_t>(InventoryColumn::Ip)].text},
                              {"name", row[static_cast<size_t>(InventoryColumn::Name)].text}});
      shown += (shown.empty() ? "" : ", ") + DeviceLabel(transmitter, devices);
    }
    const std::vector<InventoryCell> row = InventoryRow(receiver, devices);
    // The group starts as null and is replaced only when it is known, so each entry has the key
    // and readers can tell an unknown group from group 0.
    nlohmann::ordered_json entry = {
        {"rx_ip", row[static_cast<size_t>(InventoryColumn::Ip)].text},
        {"rx_name", row[static_cast<size_t>(InventoryColumn::Name)].text},
        {"group", nullptr},
        {"tx", transmitters}};
    if (member.group) entry["group"] = *member.group;
    json["routes"].push_back(entry);
    text += DeviceLabel(receiver, devices) + " group " +
            (member.group ? std::to_string(*member.group) : std::string("unknown")) + ": " +
            (shown.empty() ? "no transmitter" : shown) + "\n";
  }
  // Receivers that did not answer have no known group: said, not hidden.
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].kind != zentrel::DeviceKind::Receiver || members[i].answered) continue;
    text += DeviceLabel(devices[i], devices) + ": no answer\n";
    json["routes"].push_back({{"rx_ip", FormatDottedQuad(members[i].ip)},
                              {"rx_name", InventoryRow(devices[i], devices)[1].text},
                              {"group", nullptr},
                              {"tx", nlohmann::ordered_json::array()},
                              {"status", "no-answer"}});
  }
  // Transmitters that did not answer may have any group: named, not left out.
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].kind != zentrel::DeviceKind::Transmitter || members[i].answered) continue;
    text += DeviceLabel(devices[i], devices) + ": transmitter, no answer\n";
  }
  json["warnings"] = FleetWarningsJson(members, warnings);
  // With the replace handler, bytes that are not valid UTF-8, for example in a device name, become
  // the replacement character; the default handler would make dump throw and lose the whole
  // output.
  const std::string out =
      args.json ? json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"
                : text;
  WriteOut(out);
  // Silent transmitters count here too, so the command can fail although each receiver answered.
  // An empty list passes.
  const bool allAnswered =
      std::all_of(members.begin(), members.end(), [](const FleetMember& m) { return m.answered; });
  return allAnswered ? kExitOk : kExitFailed;
}

// The last address is joined with "and", the ones before it with commas: three give "A, B and C",
// two give "A and B", and one stands alone. An empty list gives empty text.
std::string JoinAddresses(const std::vector<Ipv4Address>& addresses) {
  std::string text;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) text += i + 1 == addresses.size() ? " and " : ", ";
    text += FormatDottedQuad(addresses[i]);
  }
  return text;
}

// A receiver shows a transmitter of its group: with two transmitters in
// the group it may show the other one, so the route is refused unless
// forced, and every transmitter of the network is read to know.
int RouteCommand(const FleetArguments& args, const Ipv4Address& rx, const Ipv4Address& tx) {
  // The findings are used in the order asked: index 0 is the receiver, index 1 the transmitter.
  const std::vector<KindFinding> kinds = FindDeviceKinds({rx, tx});
  const std::string rxProblem = KindProblem(kinds[0], zentrel::DeviceKind::Receiver);
  const std::string txProblem = KindProblem(kinds[1], zentrel::DeviceKind::Transmitter);
  if (!rxProblem.empty() || !txProblem.empty()) {
    PrintError((rxProblem.empty() ? txProblem : rxProblem) + "; nothing was written");
    // When both addresses have a problem, the message and the exit status both follow the
    // receiver's. A device of the wrong kind is a usage error, since the addresses were probably
    // swapped or mistyped; silence is a failure.
    const KindFinding& wrong = rxProblem.empty() ? kinds[1] : kinds[0];
    return wrong.answered ? kExitUsage : kExitFailed;
  }

  // Only the transmitters are looked at below, but the scan fills both arrays, so both have to be
  // freed.
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  RunScan(args.routeSeconds, ScanProgressStream(), &transmitters, &receivers);
  // The chosen transmitter goes first, so that groups[0] is its group even if the scan misses it.
  // When the scan does find it, the duplicate check drops it; otherwise it would appear to share
  // the group with itself and the route would be refused.
  std::vector<Ipv4Address> addresses = {tx};
  for (int i = 0; i < transmitters.count; ++i) {
    Ipv4Address ip{};
    std::memcpy(ip.data(), transmitters.items[i].deviceIp, 4);
    if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end())
      addresses.push_back(ip);
  }
  // The addresses were copied out above, so the arrays are no longer needed while the groups are
  // read.
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  const std::vector<TransmitterGroup> groups = ReadTransmitterGroups(addresses, args.parallel);
  // Without this group ID there is nothing to give the receiver, so the command ends here. Silence
  // from another transmitter only leads to a warning below.
  if (!groups[0].group) {
    PrintError("route failed: reading the group ID of transmitter " + FormatDottedQuad(tx) +
               " failed (no answer); nothing was written");
    return kExitFailed;
  }
  const uint16_t group = *groups[0].group;
  std::vector<Ipv4Address> sharing;
  std::vector<Ipv4Address> silent;
  // Starts at 1 because index 0 is the chosen transmitter itself.
  for (size_t i = 1; i < groups.size(); ++i) {
    if (!groups[i].group) {
      silent.push_back(groups[i].ip);
    } else if (*groups[i].group == group) {
      sharing.push_back(groups[i].ip);
    }
  }
  if (!silent.empty()) {
    PrintWarning("transmitter" + std::string(silent.size() == 1 ? " " : "s ") +
                 JoinAddresses(silent) + (silent.size() == 1 ? " did" : " did") +
                 " not answer; whether " + (silent.size() == 1 ? "it shares" : "they share") +
                 " group ID " + std::to_string(group) + " is unknown");
  }
  // Stays empty when no other transmitter is known to share the group; the final message depends
  // on that. With one sharing, `all` holds two addresses and the text reads "transmitters A and B
  // share group ID 7".
  std::string shared;
  if (!sharing.empty()) {
    std::vector<Ipv4Address> all = {tx};
    all.insert(all.end(), sharing.begin(), sharing.end());
    shared = "transmitters " + JoinAddresses(all) + " share group ID " + std::to_string(group);
    if (!args.force) {
      PrintError("route refused: " + shared + ", so receiver " + FormatDottedQuad(rx) +
                 " could show any of them; nothing was written (--force routes anyway)");
      return kExitFailed;
    }
  }
  // Every refusal above returns before this call, which is what lets those messages say that
  // nothing was written. A new check belongs above it too.
  const RouteOutcome outcome = RouteReceiverToGroup(rx.data(), tx.data(), group);
  if (outcome.result != 0) {
    PrintError("route failed: " + outcome.message);
    return kExitFailed;
  }
  // Reached with text only under --force, where the plain success message would promise more than
  // is known.
  if (!shared.empty()) {
    WriteOut("receiver " + FormatDottedQuad(rx) + " now has group ID " + std::to_string(group) +
             " of transmitter " + FormatDottedQuad(tx) + "; " + shared +
             ", so it shows one of them\n");
    return kExitOk;
  }
  WriteOut(outcome.message + "\n");
  return kExitOk;
}

}  // namespace

namespace {

// Reads the devices through the fleet runner, with the progress line
// updated as each one finishes.
void ReadWithProgress(std::vector<InventoryDevice>* devices, int parallel) {
  ReadInventory(
      devices, parallel,
      [](const FleetProgress& progress) {
        ShowProgress("read " + std::to_string(progress.finished) + " of " +
                     std::to_string(progress.total) + " devices");
      },
      nullptr);
  EndProgress();
}

}  // namespace

// Scans and reads every device found, with a line on standard error as each
// one finishes.
std::vector<InventoryDevice> ScanAndRead(int seconds, int parallel) {
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  RunScan(seconds, ScanProgressStream(), &transmitters, &receivers);
  std::vector<InventoryDevice> devices = InventoryFromScan(transmitters, receivers);
  // Freed only after InventoryFromScan has built the list from them; the slow reads that follow
  // work on that list alone.
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  ReadWithProgress(&devices, parallel);
  return devices;
}

// Silent addresses are left out of the result, so it can be shorter than `addresses` and positions
// in the two do not correspond. `missing` is appended to without being cleared, and must not be
// null, since a silent address is stored through it.
std::vector<InventoryDevice> ReadAddresses(const std::vector<Ipv4Address>& addresses, int parallel,
                                           std::vector<Ipv4Address>* missing) {
  std::vector<InventoryDevice> devices;
  for (const KindFinding& finding : FindDeviceKinds(addresses)) {
    if (!finding.answered) {
      missing->push_back(finding.ip);
      continue;
    }
    InventoryDevice device;
    device.kind = finding.kind;
    device.found = finding.info;
    // Commands go where the device was asked, whatever its record says.
    std::memcpy(device.found.deviceIp, finding.ip.data(), 4);
    // The status has a kind of its own, which has to agree with the device's.
    device.status.kind = device.kind;
    devices.push_back(device);
  }
  ReadWithProgress(&devices, parallel);
  return devices;
}

// The pointers are null until AddFleetCommands has filled them, so this can be asked before
// registration and then answers false.
bool FleetCommands::Parsed() const {
  for (const CLI::App* command : {inventory, routes, route, backup, restore}) {
    if (command != nullptr && command->parsed()) return true;
  }
  return false;
}

// The options write straight into commands->args, so `commands` must stay alive and at the same
// address until parsing is done. Several subcommands bind the same fields, and the defaults of
// FleetArguments apply to whatever was not given.
void AddFleetCommands(CLI::App& app, FleetCommands* commands) {
  FleetArguments* args = &commands->args;
  commands->inventory = app.add_subcommand(
      "inventory", "scan, read every device found at once and list them with their conflicts");
  AddScanSeconds(commands->inventory, &args->seconds);
  AddParallel(commands->inventory, &args->parallel);
  auto* csv = commands->inventory->add_flag("--csv", args->csv,
                                            "print CSV: a header row, then a row per device");
  auto* json = commands->inventory->add_flag(
      "--json", args->json, R"(print one object {"devices": [...], "warnings": [...]})");
  // Makes the parser reject the two flags together; InventoryCommand would otherwise quietly
  // prefer JSON.
  csv->excludes(json);

  commands->routes = app.add_subcommand(
      "routes",
      "scan, read every device and show each receiver with the transmitter(s) of its group");
  AddScanSeconds(commands->routes, &args->seconds);
  AddParallel(commands->routes, &args->parallel);
  commands->routes->add_flag("--json", args->json, R"(print one object {"routes": [...]})");

  commands->route = app.add_subcommand(
      "route", "make a receiver show a transmitter: give it the transmitter's group ID");
  commands->route->add_option("RX_IP", args->rxIp, "the receiver's address")->required();
  commands->route->add_option("TX_IP", args->txIp, "the transmitter's address")->required();
  commands->route->add_flag("--force", args->force,
                            "route even when other transmitters share the transmitter's group ID");
  // Bound to a field of its own, because route scans for 1 second by default where `seconds`
  // starts at 5.
  app::AddNumberOption(commands->route, "--seconds", &args->routeSeconds, 0, app::kMaxScanSeconds,
                       app::SecondsRange(0, app::kMaxScanSeconds),
                       "scan time for finding the transmitters that share the group, as for scan");
  AddParallel(commands->route, &args->parallel);

  AddBackupRestoreCommands(app, commands);
}

// Expects that Parsed() is true: the pointers are used unchecked, and whatever is not one of the
// other four commands runs as routes.
int RunFleetCommand(const FleetCommands& commands, const LinkConfig& link) {
  const FleetArguments& args = commands.args;
  std::string error;
  if (commands.route->parsed()) {
    Ipv4Address rx{};
    Ipv4Address tx{};
    if (!ParseDottedQuad(args.rxIp, &rx) || !ParseDottedQuad(args.txIp, &tx)) {
      // Parsing RX_IP again tells which text to name; when both are bad, it is the receiver's.
      PrintError("invalid address '" + (ParseDottedQuad(args.rxIp, &rx) ? args.txIp : args.rxIp) +
                 "': expected a dotted-quad address");
      return kExitUsage;
    }
    LinkSession session;
    if (!app::StartScanAndCommandLink(&session, link, &error)) {
      PrintError(error);
      return kExitFailed;
    }
    return RouteCommand(args, rx, tx);
  }
  // Handed over before a session is made here, because that runner checks its own arguments and
  // then starts its own link.
  if (commands.backup->parsed() || commands.restore->parsed()) {
    return RunBackupRestoreCommand(commands, link);
  }
  // Declared in this scope so that the session outlives the command run in the return statement.
  LinkSession session;
  if (!app::StartScanAndCommandLink(&session, link, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  return commands.inventory->parsed() ? InventoryCommand(args) : RoutesCommand(args);
}

}  // namespace zentrel::cli
