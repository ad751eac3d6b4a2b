#include "cli/fleet_restore_command.h"

#include "cli/fleet_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/decimal_option.h"
#include "cli/device_commands.h"
#include "cli/fleet_link.h"
#include "cli/link_options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/scan_runner.h"
#include "cli/time_text.h"
#include "cli/result_text.h"
#include "devices/result_words.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel::cli {

namespace {

bool ParseAddresses(const std::vector<std::string>& texts, std::vector<Ipv4Address>* addresses,
                    std::string* error) {
  for (const std::string& text : texts) {
    Ipv4Address ip{};
    if (!ParseDottedQuad(text, &ip)) {
      *error = "invalid device address '" + EscapeControlText(text) + "': expected a dotted-quad address";
      return false;
    }
    addresses->push_back(ip);
  }
  return true;
}

Ipv4Address FoundIp(const InventoryDevice& device) {
  Ipv4Address ip{};
  for (size_t b = 0; b < 4; ++b) ip[b] = device.found.deviceIp[b];
  return ip;
}

std::string Label(const InventoryDevice& device) {
  return FormatDottedQuad(FoundIp(device)) + " (" + KindWord(device.kind) + " " +
         InventoryRow(device, {})[static_cast<size_t>(InventoryColumn::Name)].text + ")";
}

std::string FailedReads(const InventoryDevice& device) {
  if (device.report.unanswered) return "did not answer";
  std::string text = "could not be read completely:";
  for (const CommandFailure& failure : device.report.failures) {
    text += " " + OperationWords(failure.operation) + " (" + FailureWords(failure) + ")" +
            FailureDetail(failure);
  }
  return text;
}

// Whether a file can be made beside `path` (the backup is written there
// first), asked before the scan rather than after it.
bool CanWriteBeside(const std::string& path, std::string* cause) {
  const std::string probe = path + ".partial";
  errno = 0;
  std::FILE* file = std::fopen(probe.c_str(), "wb");
  if (file == nullptr) {
    *cause = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  std::remove(probe.c_str());
  return true;
}

bool HasNameAssignment(const SavedDevice& saved) {
  return std::any_of(saved.assignments.begin(), saved.assignments.end(),
                     [](const std::string& a) { return a.rfind("name=", 0) == 0; });
}

int BackupCommand(const FleetArguments& args, const std::vector<Ipv4Address>& only) {
  std::string cause;
  if (!CanWriteBeside(args.file, &cause)) {
    PrintError("cannot write " + args.file + ": " + cause + "; nothing was read");
    return kExitFailed;
  }
  std::vector<Ipv4Address> missing;
  std::vector<InventoryDevice> devices =
      only.empty() ? ScanAndRead(args.seconds, args.parallel) : ReadAddresses(only, args.parallel, &missing);
  SavedNetwork network;
  network.created = UtcNow();
  std::string failed;
  // Said on standard error and kept in the file, so that whoever restores
  // it later knows what it lacks.
  auto warn = [&](const std::string& text) {
    PrintError(text);
    network.warnings.push_back(text);
  };
  for (const Ipv4Address& ip : missing) {
    warn(FormatDottedQuad(ip) + ": no answer to the query for its kind; not saved");
    failed += (failed.empty() ? "" : ", ") + FormatDottedQuad(ip);
  }
  for (const InventoryDevice& device : devices) {
    SavedDevice saved;
    if (!SaveDevice(device, &saved)) {
      warn(Label(device) + " " + FailedReads(device) + "; not saved");
      failed += (failed.empty() ? "" : ", ") + Label(device);
      continue;
    }
    if (!HasNameAssignment(saved)) {
      PrintWarning(Label(device) + ": its name has control characters or is not UTF-8, which set "
                   "cannot give back; the name was not saved");
      network.warnings.push_back(Label(device) + ": the name was not saved (control characters or not UTF-8)");
    }
    network.devices.push_back(saved);
  }
  for (const std::string& duplicate : DuplicateMacWarnings(network)) {
    PrintWarning(duplicate);
    network.warnings.push_back(duplicate);
  }
  // A backup of nothing must not replace one of something.
  if (network.devices.empty()) {
    PrintError(std::string(devices.empty() ? "no devices found" : "no device could be read") + "; " +
               args.file + " was left as it was");
    return kExitFailed;
  }
  // Written beside the file and moved over it at the end, so that an
  // earlier backup of that name is never left half overwritten.
  const std::string temporary = args.file + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << BackupJson(network);
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      PrintError("cannot write " + args.file);
      return kExitFailed;
    }
  }
  if (std::rename(temporary.c_str(), args.file.c_str()) != 0) {
    std::remove(temporary.c_str());
    PrintError("cannot write " + args.file);
    return kExitFailed;
  }
  WriteOut("saved " + std::to_string(network.devices.size()) + " devices to " + args.file +
           (failed.empty() ? "" : "; not saved: " + failed) + "\n");
  return failed.empty() ? kExitOk : kExitFailed;
}

struct RestoreJob {
  RestoreTarget target;
  UpdatePlan plan;
  std::vector<std::string> differences;
  std::string outcome;  // empty until it ran
  bool failed = false;
};

std::string Devices(size_t count) {
  return std::to_string(count) + (count == 1 ? " device" : " devices");
}

std::string SavedLabel(const SavedDevice& saved) {
  return "saved " + std::string(KindWord(saved.kind)) + " " + EscapeControlText(saved.name) + " (" +
         FormatDottedQuad(saved.ip) + ", " + FormatMacAddress(saved.mac) + ")";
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
  if (options.toIp) {
    wanted.push_back(*options.toIp);
  } else if (!options.only.empty()) {
    wanted = options.only;
  }
  std::vector<Ipv4Address> missing;
  std::vector<InventoryDevice> devices =
      wanted.empty() ? ScanAndRead(args.seconds, args.parallel) : ReadAddresses(wanted, args.parallel, &missing);
  const std::vector<RestoreTarget> targets = MatchSavedDevices(network, selected, options, devices);

  std::vector<RestoreJob> jobs;
  for (const RestoreTarget& target : targets) {
    RestoreJob job;
    job.target = target;
    const SavedDevice& saved = network.devices[static_cast<size_t>(target.saved)];
    if (target.found < 0) {
      job.failed = true;
      job.outcome = target.problem;
      if (std::find(missing.begin(), missing.end(), options.toIp ? *options.toIp : saved.ip) != missing.end()) {
        job.outcome = "no answer at " + FormatDottedQuad(options.toIp ? *options.toIp : saved.ip);
      }
    } else {
      const InventoryDevice& device = devices[static_cast<size_t>(target.found)];
      if (!device.read || device.report.unanswered || !device.report.Complete()) {
        // Differences against values that could not be read would be guesses.
        job.failed = true;
        job.outcome = FailedReads(device);
      } else {
        job.plan = RestorePlan(saved, device, options.network);
        job.differences = RestoreDifferences(saved, device, job.plan);
      }
    }
    jobs.push_back(std::move(job));
  }

  auto name = [&](const RestoreJob& job) {
    const SavedDevice& saved = network.devices[static_cast<size_t>(job.target.saved)];
    if (job.target.found < 0) return SavedLabel(saved);
    return Label(devices[static_cast<size_t>(job.target.found)]) +
           (job.target.replacement ? " (replacing " + SavedLabel(saved) + ")" : "");
  };
  const int differing = static_cast<int>(
      std::count_if(jobs.begin(), jobs.end(), [](const RestoreJob& j) { return !j.failed && !j.plan.Empty(); }));
  const int matching = static_cast<int>(
      std::count_if(jobs.begin(), jobs.end(), [](const RestoreJob& j) { return !j.failed && j.plan.Empty(); }));
  if (args.dryRun) {
    std::string text;
    for (const RestoreJob& job : jobs) {
      if (job.failed) {
        text += name(job) + ": " + job.outcome + "\n";
      } else if (!job.plan.Empty()) {
        text += name(job) + ": ";
        for (size_t d = 0; d < job.differences.size(); ++d) {
          text += (d ? ", " : "") + job.differences[d];
        }
        text += "\n";
      }
    }
    const int failedCount = static_cast<int>(jobs.size()) - differing - matching;
    text += "dry run: " + std::to_string(differing) + " of " + Devices(jobs.size()) + " differ, " +
            std::to_string(matching) + " match" +
            (failedCount ? ", " + std::to_string(failedCount) + " failed" : std::string()) +
            "; nothing was written\n";
    WriteOut(text);
    return failedCount ? kExitFailed : kExitOk;
  }

  FleetRun(
      static_cast<int>(jobs.size()), args.parallel,
      [&](int index, const FleetCancel&) {
        RestoreJob& job = jobs[static_cast<size_t>(index)];
        if (job.failed || job.plan.Empty()) return 0;
        const SavedDevice& saved = network.devices[static_cast<size_t>(job.target.saved)];
        InventoryDevice readBack = devices[static_cast<size_t>(job.target.found)];
        const Ipv4Address ip = FoundIp(readBack);
        const UpdateOutcome outcome =
            saved.kind == zentrel::DeviceKind::Transmitter ? UpdateDevice(ip.data(), job.plan, &readBack.tx)
                                                  : UpdateDevice(ip.data(), job.plan, &readBack.rx);
        if (outcome.failure) {
          job.failed = true;
          job.outcome = OperationWords(outcome.failure->operation) + " failed (" +
                        FailureWords(*outcome.failure) + ") after " + std::to_string(outcome.written) +
                        " of " + std::to_string(job.plan.steps.size()) + " writes" +
                        FailureDetail(*outcome.failure);
          return -1;
        }
        const std::vector<std::string> mismatches = RestoreMismatches(saved, readBack, job.plan);
        if (!mismatches.empty() || (outcome.readBack && !outcome.readBack->Complete())) {
          job.failed = true;
          job.outcome = mismatches.empty() ? "written, but the read-back failed" : mismatches.front();
          return -1;
        }
        job.outcome = "restored";
        for (size_t d = 0; d < job.differences.size(); ++d) {
          job.outcome += (d ? ", " : ": ") + job.differences[d];
        }
        return 0;
      },
      nullptr, nullptr);

  std::string text;
  std::string failed;
  int restored = 0;
  for (const RestoreJob& job : jobs) {
    if (job.failed) {
      failed += (failed.empty() ? "" : "; ") + name(job);
      text += name(job) + ": " + job.outcome + "\n";
    } else if (!job.plan.Empty()) {
      ++restored;
      text += name(job) + ": " + job.outcome + "\n";
    }
  }
  const size_t failedCount = jobs.size() - static_cast<size_t>(restored) - static_cast<size_t>(matching);
  text += Devices(jobs.size()) + ": " + std::to_string(restored) + " restored, " + std::to_string(matching) +
          " already matched" +
          (failed.empty() ? "" : ", " + std::to_string(failedCount) + " failed: " + failed) + "\n";
  WriteOut(text);
  return failed.empty() ? kExitOk : kExitFailed;
}

}  // namespace

bool ReadBackupFile(const std::string& path, SavedNetwork* network, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = "cannot open " + path;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(info.st_size) > kBackupMaxBytes) {
    *error = path + ": the file is too large for a backup";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseBackup(text.str(), network, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

void AddBackupRestoreCommands(CLI::App& app, FleetCommands* commands) {
  FleetArguments* args = &commands->args;
  auto addCommon = [&](CLI::App* command) {
    command->add_option("--seconds", args->seconds, "scan time, as for scan")
        ->capture_default_str()
        ->transform(DecimalNumber(0, 2147483));
    command->add_option("--parallel", args->parallel, "devices read and written at once")
        ->capture_default_str()
        ->transform(DecimalNumber(1, kFleetMaxParallel));
  };
  commands->backup = app.add_subcommand(
      "backup", "save every setting and the identity of every device found (or of those listed)");
  commands->backup->add_option("--output", args->file, "the file to write")->required();
  addCommon(commands->backup);
  commands->backup->add_option("IP", args->addresses, "only these devices");

  commands->restore = app.add_subcommand(
      "restore", "give the devices of a backup their saved settings back, writing only what differs");
  commands->restore->add_option("FILE", args->file, "a file written by backup")->required();
  addCommon(commands->restore);
  commands->restore->add_flag("--dry-run", args->dryRun, "show the differences; write nothing");
  commands->restore->add_flag("--network", args->network,
                              "also DHCP, IP, netmask and gateway (they move the device)");
  commands->restore->add_option("--from", args->fromMac, "the saved device's MAC address ...");
  commands->restore->add_option("--to", args->toIp, "... applied to the unit at this address");
  commands->restore->add_option("IP", args->addresses, "only the saved devices with these addresses");
}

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
    if (!ReadBackupFile(args.file, &network, &error) ||
        !SelectSavedDevices(network, options, &selected, &error)) {
      PrintError(error);
      return kExitUsage;
    }
  }
  LinkSession session;
  if (!StartScanAndCommandLink(&session, link, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  return commands.backup->parsed() ? BackupCommand(args, only)
                                   : RestoreCommand(args, network, options, selected);
}

}  // namespace zentrel::cli
