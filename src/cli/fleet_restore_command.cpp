/*
 * Saves the settings of a network to a file and writes them back. RunBackupRestoreCommand checks
 * the arguments and, for restore, reads the file and selects devices before the link starts, then
 * passes control to BackupCommand or RestoreCommand. Both get their devices from ScanAndRead, or
 * from ReadAddresses when addresses were given. Restore then works on parallel lists: targets,
 * labels and results share one index, while a target points into the saved and the found devices
 * by index, so none of these may be reordered on the way.
 */
#include "cli/fleet_restore_command.h"

#include <algorithm>

#include "app/decimal_option.h"
#include "app/fleet_link.h"
#include "cli/device_commands.h"
#include "cli/fleet_commands.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/result_text.h"
#include "cli/scan_runner.h"
#include "devices/backup_file.h"
#include "devices/backup_restore.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel::cli {

namespace {

// Stops at the first bad text, leaving the earlier addresses in the list, so the list is of use
// only when this returns true. The text is escaped because it is echoed in the message.
bool ParseAddresses(const std::vector<std::string>& texts, std::vector<Ipv4Address>* addresses,
                    std::string* error) {
  for (const std::string& text : texts) {
    Ipv4Address ip{};
    if (!ParseDottedQuad(text, &ip)) {
      *error = "invalid device address '" + EscapeControlText(text) +
               "': expected a dotted-quad address";
      return false;
    }
    addresses->push_back(ip);
  }
  return true;
}

// An empty `only` means the whole network is scanned; otherwise just those addresses are asked,
// and the silent ones are passed to MakeBackup as missing.
int BackupCommand(const FleetArguments& args, const std::vector<Ipv4Address>& only) {
  std::string error;
  // Checked before the scan, so that an output path that cannot be written is reported without
  // reading a whole network first.
  if (!CanWriteBackupFile(args.file, &error)) {
    PrintError(error + "; nothing was read");
    return kExitFailed;
  }
  std::vector<Ipv4Address> missing;
  const std::vector<InventoryDevice> devices = only.empty()
                                                   ? ScanAndRead(args.seconds, args.parallel)
                                                   : ReadAddresses(only, args.parallel, &missing);
  // Said on standard error as well as kept in the file.
  const BackupResult backup = MakeBackup(devices, missing);
  for (const std::string& failure : backup.failures) PrintError(failure);
  for (const std::string& note : backup.notes) PrintWarning(note);
  // A problem found here skips the write through the short circuit below, so no file is written
  // for it, and both kinds of error are reported in one place.
  error = EmptyBackupProblem(backup, args.file);
  if (error.empty() && !WriteBackupFile(args.file, backup.network, &error)) {
    // WriteBackupFile's words name the file and the cause.
  }
  if (!error.empty()) {
    PrintError(error);
    return kExitFailed;
  }
  std::string notSaved;
  for (const std::string& label : backup.notSaved)
    notSaved += (notSaved.empty() ? "" : ", ") + label;
  WriteOut("saved " + std::to_string(backup.network.devices.size()) + " devices to " + args.file +
           (notSaved.empty() ? "" : "; not saved: " + notSaved) + "\n");
  // A partial backup is still written and reported, but the exit status is a failure, so that a
  // script does not take it for complete.
  return notSaved.empty() ? kExitOk : kExitFailed;
}

std::string Devices(size_t count) {
  return std::to_string(count) + (count == 1 ? " device" : " devices");
}

std::string SavedLabel(const SavedDevice& saved) {
  return "saved " + std::string(KindWord(saved.kind)) + " " + EscapeControlText(saved.name) + " (" +
         FormatDottedQuad(saved.ip) + ", " + FormatMacAddress(saved.mac) + ")";
}

// The outcome's words, with the failed command's name and result under
// --verbose.
std::string OutcomeText(const RestoreResult& result) {
  // Two differences give "restored: a, b" after a write and "a, b" when they were only found. The
  // remaining states use the result's own words, with the failure's detail if there is one.
  if (result.state == RestoreState::Restored || result.state == RestoreState::Differs) {
    std::string text = result.state == RestoreState::Restored ? "restored: " : "";
    for (size_t d = 0; d < result.differences.size(); ++d) {
      text += (d ? ", " : "") + result.differences[d];
    }
    return text;
  }
  return result.words + (result.failure ? FailureDetail(*result.failure) : std::string());
}

// One line per device that differs or failed, then a summary: a restore of
// a network that matches its backup prints only the summary.
int RestoreCommand(const FleetArguments& args, const SavedNetwork& network,
                   const RestoreOptions& options, const std::vector<int>& selected) {
  if (selected.empty()) {
    PrintError(args.file + " holds no devices; nothing to restore");
    return kExitFailed;
  }
  // Addresses given: only those are read (no scan).
  std::vector<Ipv4Address> wanted;
  // The replacement unit's address wins over the listed ones: the saved address in that case says
  // which device to copy, not where to write.
  if (options.toIp) {
    wanted.push_back(*options.toIp);
  } else if (!options.only.empty()) {
    wanted = options.only;
  }
  std::vector<Ipv4Address> missing;
  std::vector<InventoryDevice> devices = wanted.empty()
                                             ? ScanAndRead(args.seconds, args.parallel)
                                             : ReadAddresses(wanted, args.parallel, &missing);
  // In a target, `saved` is an index into network.devices, and `found` one into `devices`,
  // negative when nothing matched; it has to be tested before use.
  const std::vector<RestoreTarget> targets = MatchSavedDevices(network, selected, options, devices);
  // Labels before the writes: a restored name is shown as it was found.
  std::vector<std::string> labels;
  for (const RestoreTarget& target : targets) {
    const SavedDevice& saved = network.devices[static_cast<size_t>(target.saved)];
    labels.push_back(
        target.found < 0
            ? SavedLabel(saved)
            : InventoryLabel(devices[static_cast<size_t>(target.found)]) +
                  (target.replacement ? " (replacing " + SavedLabel(saved) + ")" : ""));
  }
  // The dry run takes the devices as they were read, while the real run gets a pointer to them.
  // Either way the results must line up with the targets, as the loops below pair them by index.
  std::vector<RestoreResult> results =
      args.dryRun
          ? CheckRestores(network, targets, devices, options.network)
          : RestoreTargets(network, targets, &devices, options.network, args.parallel, nullptr);
  // Only the words change here, not the state, so the counts are unaffected. After a scan
  // `missing` is empty and the loop does nothing.
  for (size_t i = 0; i < targets.size(); ++i) {
    // An address that did not even say what it is: silence, not a device missing.
    const SavedDevice& saved = network.devices[static_cast<size_t>(targets[i].saved)];
    const Ipv4Address at = options.toIp ? *options.toIp : saved.ip;
    if (targets[i].found < 0 && std::find(missing.begin(), missing.end(), at) != missing.end()) {
      results[i].words = "no answer at " + FormatDottedQuad(at);
    }
  }
  const RestoreCounts counts = CountRestores(results);
  std::string text;
  std::string failed;
  for (size_t i = 0; i < results.size(); ++i) {
    // Matching devices get no line of their own but are still counted in the summary.
    if (results[i].state == RestoreState::Matched) continue;
    text += labels[i] + ": " + OutcomeText(results[i]) + "\n";
    if (results[i].Failed()) failed += (failed.empty() ? "" : "; ") + labels[i];
  }
  if (args.dryRun) {
    text += "dry run: " + std::to_string(counts.differing) + " of " + Devices(results.size()) +
            " differ, " + std::to_string(counts.matched) + " match" +
            (counts.failed ? ", " + std::to_string(counts.failed) + " failed" : std::string()) +
            "; nothing was written\n";
  } else {
    // With 5 results, of which 3 restored, 1 matched and 1 failed, this reads "5 devices: 3
    // restored, 1 already matched, 1 failed: " and the failed label.
    text += Devices(results.size()) + ": " + std::to_string(counts.restored) + " restored, " +
            std::to_string(counts.matched) + " already matched" +
            (failed.empty() ? "" : ", " + std::to_string(counts.failed) + " failed: " + failed) +
            "\n";
  }
  WriteOut(text);
  return counts.failed ? kExitFailed : kExitOk;
}

}  // namespace

// Both commands bind the same fields of `args`, which must outlive the parsing. `file` is the
// output of one and the input of the other.
void AddBackupRestoreCommands(CLI::App& app, FleetCommands* commands) {
  FleetArguments* args = &commands->args;
  auto addCommon = [&](CLI::App* command) {
    app::AddNumberOption(command, "--seconds", &args->seconds, 0, app::kMaxScanSeconds,
                         app::SecondsRange(0, app::kMaxScanSeconds), "scan time, as for scan");
    app::AddNumberOption(command, "--parallel", &args->parallel, 1, kFleetMaxParallel,
                         app::NumberRange(1, kFleetMaxParallel),
                         "devices read and written at once");
  };
  commands->backup = app.add_subcommand(
      "backup", "save every setting and the identity of every device found (or of those listed)");
  commands->backup->add_option("--output", args->file, "the file to write")->required();
  addCommon(commands->backup);
  commands->backup->add_option("IP", args->addresses, "only these devices");

  commands->restore = app.add_subcommand(
      "restore",
      "give the devices of a backup their saved settings back, writing only what differs");
  commands->restore->add_option("FILE", args->file, "a file written by backup")->required();
  addCommon(commands->restore);
  commands->restore->add_flag("--dry-run", args->dryRun, "show the differences; write nothing");
  commands->restore->add_flag("--network", args->network,
                              "also DHCP, IP, netmask and gateway (they move the device)");
  commands->restore->add_option("--from", args->fromMac, "the saved device's MAC address ...");
  commands->restore->add_option("--to", args->toIp, "... applied to the unit at this address");
  commands->restore->add_option("IP", args->addresses,
                                "only the saved devices with these addresses");
}

// For backup, `network`, `options` and `selected` stay empty and unused.
int RunBackupRestoreCommand(const FleetCommands& commands, const LinkConfig& link) {
  const FleetArguments& args = commands.args;
  std::vector<Ipv4Address> only;
  std::string error;
  if (!ParseAddresses(args.addresses, &only, &error)) {
    PrintError(error);
    return kExitUsage;
  }
  SavedNetwork network;
  RestoreOptions options;
  std::vector<int> selected;
  if (commands.restore->parsed()) {
    options.network = args.network;
    options.only = only;
    // Empty text counts as not given. The option is set only after the value has parsed, so later
    // code can take a set option as a valid one.
    if (!args.fromMac.empty()) {
      MacAddress mac{};
      if (!ParseMacAddress(args.fromMac, mac.data())) {
        PrintError("invalid value '" + EscapeControlText(args.fromMac) +
                   "' for --from: expected 12 hexadecimal digits");
        return kExitUsage;
      }
      options.fromMac = mac;
    }
    if (!args.toIp.empty()) {
      Ipv4Address ip{};
      if (!ParseDottedQuad(args.toIp, &ip)) {
        PrintError("invalid value '" + EscapeControlText(args.toIp) +
                   "' for --to: expected a dotted-quad address");
        return kExitUsage;
      }
      options.toIp = ip;
    }
    // The order matters: the selection looks into the network that the read has just filled, and
    // is skipped when the read fails. Either failure exits as a usage error, before any device is
    // contacted.
    if (!ReadBackupFile(args.file, &network, &error) ||
        !SelectSavedDevices(network, options, &selected, &error)) {
      PrintError(error);
      return kExitUsage;
    }
  }
  LinkSession session;
  if (!app::StartScanAndCommandLink(&session, link, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  return commands.backup->parsed() ? BackupCommand(args, only)
                                   : RestoreCommand(args, network, options, selected);
}

}  // namespace zentrel::cli
