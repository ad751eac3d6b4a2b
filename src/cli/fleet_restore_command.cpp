#include "cli/fleet_restore_command.h"

#include "cli/fleet_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/decimal_option.h"
#include "cli/device_commands.h"
#include "cli/fleet_link.h"
#include "cli/link_options.h"
#include "cli/scan_runner.h"
#include "devices/result_words.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel::cli {

namespace {

// The calendar from <chrono> rather than gmtime_r, which Windows lacks.
std::string UtcNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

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
    text += std::string(" ") + failure.operation + " (" + ResultWords(failure.result) + ")";
  }
  return text;
}

int BackupCommand(const FleetArguments& args, const std::vector<Ipv4Address>& only) {
  std::vector<InventoryDevice> devices = ScanAndRead(args.seconds, args.parallel);
  SavedNetwork network;
  network.created = UtcNow();
  std::string failed;
  auto fail = [&](const std::string& what, const std::string& why) {
    PrintError(what + " " + why);
    failed += (failed.empty() ? "" : ", ") + what;
  };
  for (const Ipv4Address& ip : only) {
    const bool found = std::any_of(devices.begin(), devices.end(),
                                   [&](const InventoryDevice& d) { return FoundIp(d) == ip; });
    if (!found) fail(FormatDottedQuad(ip), "was not found");
  }
  for (const InventoryDevice& device : devices) {
    if (!only.empty() && std::find(only.begin(), only.end(), FoundIp(device)) == only.end()) continue;
    SavedDevice saved;
    if (!SaveDevice(device, &saved)) {
      fail(Label(device), FailedReads(device));
      continue;
    }
    network.devices.push_back(saved);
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
  std::printf("saved %zu devices to %s%s%s\n", network.devices.size(), args.file.c_str(),
              failed.empty() ? "" : "; not saved: ", failed.c_str());
  std::fflush(stdout);
  return failed.empty() ? kExitOk : kExitFailed;
}

struct RestoreJob {
  RestoreTarget target;
  UpdatePlan plan;
  std::vector<std::string> differences;
  std::string outcome;  // empty until it ran
  bool failed = false;
};

int RestoreCommand(const FleetArguments& args, const SavedNetwork& network,
                   const RestoreOptions& options, const std::vector<int>& selected) {
  std::vector<InventoryDevice> devices = ScanAndRead(args.seconds, args.parallel);
  const std::vector<RestoreTarget> targets = MatchSavedDevices(network, selected, options, devices);

  std::vector<RestoreJob> jobs;
  for (const RestoreTarget& target : targets) {
    RestoreJob job;
    job.target = target;
    const SavedDevice& saved = network.devices[static_cast<size_t>(target.saved)];
    if (target.found < 0) {
      job.failed = true;
      job.outcome = target.problem;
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

  // What differs, per device, before anything is written.
  for (const RestoreJob& job : jobs) {
    const SavedDevice& saved = network.devices[static_cast<size_t>(job.target.saved)];
    const std::string savedLabel = "saved " + std::string(KindWord(saved.kind)) + " " +
                                   EscapeControlText(saved.name) + " (" + FormatMacAddress(saved.mac) + ")";
    if (job.target.found < 0) {
      std::printf("%s: %s\n", savedLabel.c_str(), job.outcome.c_str());
      continue;
    }
    const InventoryDevice& device = devices[static_cast<size_t>(job.target.found)];
    std::printf("%s -> %s%s: ", savedLabel.c_str(), Label(device).c_str(),
                job.target.replacement ? ", a replacement" : "");
    if (job.failed) {
      std::printf("%s\n", job.outcome.c_str());
    } else if (job.differences.empty()) {
      std::printf("no differences\n");
    } else {
      std::printf("%zu difference%s\n", job.differences.size(), job.differences.size() == 1 ? "" : "s");
      for (const std::string& difference : job.differences) std::printf("  %s\n", difference.c_str());
    }
  }
  std::fflush(stdout);
  const bool anyFailed = std::any_of(jobs.begin(), jobs.end(), [](const RestoreJob& j) { return j.failed; });
  if (args.dryRun) {
    std::printf("dry run: nothing was written\n");
    std::fflush(stdout);
    return anyFailed ? kExitFailed : kExitOk;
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
          job.outcome = std::string(outcome.failure->operation) + " failed (" +
                        ResultWords(outcome.failure->result) + ") after " +
                        std::to_string(outcome.written) + " of " + std::to_string(job.plan.steps.size()) +
                        " writes";
          return -1;
        }
        const std::vector<std::string> mismatches = RestoreMismatches(saved, readBack, job.plan);
        if (!mismatches.empty() || (outcome.readBack && !outcome.readBack->Complete())) {
          job.failed = true;
          job.outcome = mismatches.empty() ? "written, but the read-back failed" : mismatches.front();
          return -1;
        }
        job.outcome = "written and read back";
        return 0;
      },
      nullptr, nullptr);

  std::string failed;
  int restored = 0;
  for (const RestoreJob& job : jobs) {
    const SavedDevice& saved = network.devices[static_cast<size_t>(job.target.saved)];
    const std::string name = job.target.found >= 0
                                 ? Label(devices[static_cast<size_t>(job.target.found)])
                                 : "saved " + FormatMacAddress(saved.mac);
    if (job.failed) {
      failed += (failed.empty() ? "" : ", ") + name;
      if (job.target.found >= 0) std::printf("%s: %s\n", name.c_str(), job.outcome.c_str());
      continue;
    }
    ++restored;
    std::printf("%s: %s\n", name.c_str(), job.plan.Empty() ? "nothing to write" : job.outcome.c_str());
  }
  std::printf("restored %d of %zu devices%s%s\n", restored, jobs.size(),
              failed.empty() ? "" : "; failed: ", failed.c_str());
  std::fflush(stdout);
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
