/*
 * Turns a target text into addresses, sorts out devices of the wrong kind or without an answer,
 * and upgrades the others side by side with one image. The target structure carries the state from
 * step to step: parsing fills its list, the kind check moves silent addresses aside, and the run
 * counts those as failures. For `all` the list stays empty and a scan supplies the addresses when
 * the run starts. The run keeps one row per address, which both the progress lines and the closing
 * summary read.
 */
#include "cli/fleet_upgrade_command.h"

#include <cstdio>
#include <set>

#include "cli/device_commands.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/scan_runner.h"
#include "devices/fleet_upgrade.h"
#include "devices/kind_check.h"
#include "link/address_text.h"

namespace zentrel::cli {

bool ParseUpgradeTargets(const std::string& text, UpgradeTargets* targets, std::string* error) {
  // Collected in a local first, so that `targets` keeps its old content when a later item turns
  // out bad.
  UpgradeTargets parsed;
  if (text == "all") {
    parsed.all = true;
    *targets = parsed;
    return true;
  }
  std::set<Ipv4Address> seen;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    Ipv4Address address{};
    if (!ParseDottedQuad(item, address.data())) {
      *error = "invalid target '" + item +
               "': expected a dotted-quad address, a comma-separated list of them, or 'all'";
      return false;
    }
    // The set compares parsed addresses, while the vector keeps the order given, which the set
    // would lose.
    if (!seen.insert(address).second) {
      *error = "target " + item + " is listed twice";
      return false;
    }
    parsed.addresses.push_back(address);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *targets = parsed;
  return true;
}

bool CheckUpgradeTargetKinds(DeviceKind kind, UpgradeTargets* targets, int* exitStatus) {
  bool wrongKind = false;
  std::vector<Ipv4Address> answered;
  // The loop does not stop at the first mismatch, so one run names every device of the wrong kind
  // before anything is refused.
  for (const KindFinding& finding : FindDeviceKinds(targets->addresses)) {
    if (!finding.answered) {
      targets->unanswered.push_back(finding.ip);
      continue;
    }
    answered.push_back(finding.ip);
    const std::string problem = KindProblem(finding, kind);
    if (problem.empty()) continue;
    PrintError(problem);
    wrongKind = true;
  }
  // On this path `addresses` still holds the full list, though `unanswered` may already have
  // entries.
  if (wrongKind) {
    PrintError("nothing was uploaded");
    *exitStatus = kExitUsage;
    return false;
  }
  targets->addresses = answered;
  return true;
}

namespace {

std::vector<Ipv4Address> ScannedAddresses(DeviceKind kind, int scanSeconds) {
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  RunScan(scanSeconds, ScanProgressStream(), &transmitters, &receivers);
  // One scan fills both arrays and only one is used here, yet both have to be freed below.
  const DeviceArray& found = kind == DeviceKind::Transmitter ? transmitters : receivers;
  std::vector<Ipv4Address> addresses;
  std::set<Ipv4Address> seen;
  for (int i = 0; i < found.count; ++i) {
    Ipv4Address address{};
    for (int b = 0; b < 4; ++b) address[static_cast<size_t>(b)] = found.items[i].deviceIp[b];
    // Two devices answering from one address are one target: the link
    // cannot tell their answers apart.
    if (seen.insert(address).second) addresses.push_back(address);
  }
  // The addresses were copied out byte by byte, so nothing returned refers to these arrays.
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  return addresses;
}

}  // namespace

int FleetUpgradeCommand(DeviceKind kind, const UpgradeTargets& targets, int scanSeconds,
                        uint8_t firmwareType, const FirmwareImage& image, int parallel,
                        int installSeconds) {
  const char* noun = kind == DeviceKind::Transmitter ? "transmitters" : "receivers";
  const std::vector<Ipv4Address> addresses =
      targets.all ? ScannedAddresses(kind, scanSeconds) : targets.addresses;
  // Devices that did not say their kind get nothing: they are failures.
  std::string failedList;
  for (const Ipv4Address& ip : targets.unanswered) {
    PrintError(FormatDottedQuad(ip.data()) + ": no answer to the query for its kind; not upgraded");
    failedList += (failedList.empty() ? "" : ", ") + FormatDottedQuad(ip.data());
  }
  // Also reached when every listed device was silent. Those were reported one by one above, so
  // only the exit status is left to give.
  if (addresses.empty()) {
    if (targets.unanswered.empty()) PrintError(std::string("no ") + noun + " found to upgrade");
    return kExitFailed;
  }

  // Sized once and not resized afterwards: the runner works on these rows through a pointer, and
  // the callback looks them up by index.
  std::vector<FleetUpgradeRow> rows(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) rows[i].ip = addresses[i];
  FleetUpgradeJob job;
  job.transmitter = kind == DeviceKind::Transmitter;
  job.firmwareType = firmwareType;
  job.image = image.Data();
  job.imageSize = image.Size();
  job.installLimitMilliseconds = installSeconds * 1000;

  ShowProgress("upgrading " + std::to_string(rows.size()) + " " + noun + ", at most " +
               std::to_string(parallel > 0 ? parallel : kFleetUpgradeDefaultParallel) + " at once");
  int failed = 0;
  const auto onFinished = [&](const FleetProgress& progress) {
    const FleetUpgradeRow& row = rows[static_cast<size_t>(progress.index)];
    if (row.progress.state.load() != kStateSucceeded) ++failed;
    // Successes are derived from the two counts: with 5 finished and 2 failed the line ends in "(3
    // succeeded, 2 failed)".
    ShowProgress("[" + std::to_string(progress.finished) + "/" + std::to_string(progress.total) +
                 "] " + FormatDottedQuad(row.ip.data()) + ": " + FleetUpgradeOutcome(row) + " (" +
                 std::to_string(progress.finished - failed) + " succeeded, " +
                 std::to_string(failed) + " failed)");
  };
  const int succeeded = FleetUpgrade(job, &rows, parallel, onFinished, nullptr);
  // Clears a progress line still on the terminal, so that the summary does not start in the middle
  // of it.
  EndProgress();

  std::string text;
  for (const FleetUpgradeRow& row : rows) {
    const std::string address = FormatDottedQuad(row.ip.data());
    text += address + ": " + FleetUpgradeOutcome(row) + "\n";
    if (!FleetUpgradeSucceeded(row)) failedList += (failedList.empty() ? "" : ", ") + address;
  }
  // Silent devices have no row but count here: three upgraded rows and one silent address read "3
  // of 4", and the exit status is a failure.
  const size_t total = rows.size() + targets.unanswered.size();
  text += std::to_string(succeeded) + " of " + std::to_string(total) + " " + noun + " upgraded" +
          (failedList.empty() ? "" : "; failed: " + failedList) + "\n";
  WriteOut(text);
  return succeeded == static_cast<int>(total) ? kExitOk : kExitFailed;
}

}  // namespace zentrel::cli
