/*
 * Turns devices that have been read into a backup, and puts saved settings back onto devices. A
 * restore starts with a check that writes nothing and yields a plan with the differences; only a
 * result that differs is then written, and it counts as restored only when the values read back
 * agree with the saved ones. The functions for many targets keep result i for target i, so results
 * and targets must stay in the same order.
 */
#include "devices/backup_restore.h"

#include <algorithm>

#include "devices/result_words.h"
#include "devices/utc_time.h"

namespace zentrel {

namespace {

Ipv4Address AddressOf(const InventoryDevice& device) {
  return {device.found.deviceIp[0], device.found.deviceIp[1], device.found.deviceIp[2],
          device.found.deviceIp[3]};
}

bool ReadCompletely(const InventoryDevice& device) {
  return device.read && !device.report.unanswered && device.report.Complete();
}

// Finding the text at position 0 makes this a prefix test: "name=Hall" counts, "hostname=Hall"
// does not.
bool HasNameAssignment(const SavedDevice& saved) {
  return std::any_of(saved.assignments.begin(), saved.assignments.end(),
                     [](const std::string& a) { return a.rfind("name=", 0) == 0; });
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// " reading the group ID (no answer)" per failed read.
std::string FailedReads(const ReadReport& report) {
  std::string text;
  for (const CommandFailure& failure : report.failures) {
    text += " " + OperationWords(failure.operation) + " (" + FailureWords(failure) + ")";
  }
  return text;
}

// Sets only the words; the state stays at RestoreResult's default.
RestoreResult FailedWith(std::string words) {
  RestoreResult result;
  result.words = std::move(words);
  return result;
}

// The saved kind picks the record to update, which is right only because CheckRestore has already
// refused a device of another kind.
UpdateOutcome Write(const SavedDevice& saved, const UpdatePlan& plan, InventoryDevice* device) {
  const Ipv4Address ip = AddressOf(*device);
  return saved.kind == DeviceKind::Transmitter ? UpdateDevice(ip.data(), plan, &device->tx)
                                               : UpdateDevice(ip.data(), plan, &device->rx);
}

}  // namespace

std::string InventoryLabel(const InventoryDevice& device) {
  return FormatDottedQuad(AddressOf(device)) + " (" + KindWord(device.kind) + " " +
         InventoryRow(device, {})[static_cast<size_t>(InventoryColumn::Name)].text + ")";
}

// Meant for a device whose reading failed: one read completely would also reach the last line,
// with no reasons after the colon. Each reason from FailedReads brings its own leading space.
std::string ReadFailureWords(const InventoryDevice& device) {
  if (!device.read) return "was not read";
  if (device.report.unanswered) return "did not answer";
  return "could not be read completely:" + FailedReads(device.report);
}

BackupResult MakeBackup(const std::vector<InventoryDevice>& devices,
                        const std::vector<Ipv4Address>& unanswered) {
  BackupResult backup;
  backup.network.created = UtcNow();
  // Counts only the devices passed in, not the unanswered addresses: 3 devices and 2 unanswered
  // addresses give 3.
  backup.found = static_cast<int>(devices.size());
  for (const Ipv4Address& ip : unanswered) {
    backup.failures.push_back(FormatDottedQuad(ip) +
                              ": no answer to the query for its kind; not saved");
    backup.notSaved.push_back(FormatDottedQuad(ip));
  }
  for (const InventoryDevice& device : devices) {
    SavedDevice saved;
    if (!SaveDevice(device, &saved)) {
      backup.failures.push_back(InventoryLabel(device) + " " + ReadFailureWords(device) +
                                "; not saved");
      backup.notSaved.push_back(InventoryLabel(device));
      continue;
    }
    // A missing name costs only a note; the device is still saved with its other settings.
    if (!HasNameAssignment(saved)) {
      backup.notes.push_back(InventoryLabel(device) +
                             ": the name was not saved (control characters or not UTF-8)");
    }
    backup.network.devices.push_back(std::move(saved));
  }
  // Duplicates can be looked for only now, when all the saved devices are in the list.
  for (std::string& duplicate : DuplicateMacWarnings(backup.network)) {
    backup.notes.push_back(std::move(duplicate));
  }
  // Copied last, so that the duplicate notes are included; failures come before notes.
  backup.network.warnings = backup.failures;
  backup.network.warnings.insert(backup.network.warnings.end(), backup.notes.begin(),
                                 backup.notes.end());
  return backup;
}

// An empty string means at least one device was saved. No file is touched here, so the words about
// the path hold only if the caller then skips writing.
std::string EmptyBackupProblem(const BackupResult& backup, const std::string& path) {
  if (!backup.network.devices.empty()) return std::string();
  return std::string(backup.found == 0 ? "no devices found" : "no device could be read") + "; " +
         path + " was left as it was";
}

RestoreResult CheckRestore(const SavedDevice& saved, const InventoryDevice& device, bool network) {
  // The match is by MAC address and kind; asked again here, since a
  // transmitter's settings must never go to a receiver.
  if (device.kind != saved.kind) {
    return FailedWith(std::string("it is a ") + KindName(device.kind) + "; the file saved a " +
                      KindName(saved.kind));
  }
  // Differences against values that could not be read would be guesses.
  if (!ReadCompletely(device)) return FailedWith(ReadFailureWords(device));
  RestoreResult result;
  result.plan = RestorePlan(saved, device, network);
  result.differences = RestoreDifferences(saved, device, result.plan);
  // An empty plan means there is nothing to write. RestoreDevice goes on only for Differs, so a
  // matched device gets no writes.
  result.state = result.plan.Empty() ? RestoreState::Matched : RestoreState::Differs;
  result.words = result.plan.Empty() ? "already matched" : "differs";
  return result;
}

// Makes the check itself instead of taking an earlier result, so the plan comes from what the
// device record holds now. A refused or matched device returns at once with that result.
RestoreResult RestoreDevice(const SavedDevice& saved, InventoryDevice* device, bool network) {
  RestoreResult result = CheckRestore(saved, *device, network);
  if (result.state != RestoreState::Differs) return result;
  const size_t planned = result.plan.steps.size();
  const UpdateOutcome outcome = Write(saved, result.plan, device);
  result.writes = outcome.written;
  // Failed is set before the outcome is looked at, so each early return below reports a failure;
  // only the end of the function changes it to Restored.
  result.state = RestoreState::Failed;
  if (outcome.failure) {
    result.failure = outcome.failure;
    // With 5 planned steps and 2 written before the failure, this ends in "after 2 of 5 writes".
    result.words = OperationWords(outcome.failure->operation) + " failed (" +
                   FailureWords(*outcome.failure) + ") after " + std::to_string(outcome.written) +
                   " of " + std::to_string(planned) + " writes";
    // The writes before it went through: the device is shown as it is now.
    if (outcome.written > 0) ReadInventoryDevice(device);
    return result;
  }
  // Something was written and nothing failed, so the settings were read back.
  device->report = outcome.readBack.value_or(ReadReport{});
  // The group may have moved, and with it the transmitter followed.
  ReadInventoryStatus(device);
  if (!device->report.Complete()) {
    // What cannot be read back cannot be said to have been restored.
    result.failure = device->report.failures.front();
    result.words = "written, but the read-back failed:" + FailedReads(device->report);
    return result;
  }
  // Writes that went through are not proof enough: the saved values are compared with the device
  // record as read back, and a single mismatch leaves the state at Failed.
  const std::vector<std::string> mismatches = RestoreMismatches(saved, *device, result.plan);
  if (!mismatches.empty()) {
    result.words = Joined(mismatches, "; ");
    return result;
  }
  result.state = RestoreState::Restored;
  result.words = "written and read back";
  return result;
}

std::vector<RestoreResult> CheckRestores(const SavedNetwork& saved,
                                         const std::vector<RestoreTarget>& targets,
                                         const std::vector<InventoryDevice>& found, bool network) {
  std::vector<RestoreResult> results;
  results.reserve(targets.size());
  for (const RestoreTarget& target : targets) {
    // A negative index marks a target without a device. It must be caught before the cast to
    // size_t, which would turn -1 into a huge index.
    if (target.found < 0) {
      results.push_back(FailedWith(target.problem));
    } else {
      results.push_back(CheckRestore(saved.devices[static_cast<size_t>(target.saved)],
                                     found[static_cast<size_t>(target.found)], network));
    }
  }
  return results;
}

std::vector<RestoreResult> RestoreTargets(const SavedNetwork& saved,
                                          const std::vector<RestoreTarget>& targets,
                                          std::vector<InventoryDevice>* found, bool network,
                                          int parallel, const FleetCancel* cancel) {
  // Every target is checked before the first write. Targets without a device thereby get a result
  // that is not Differs, so the workers below never use their negative index.
  std::vector<RestoreResult> results = CheckRestores(saved, targets, *found, network);
  const std::vector<FleetResult> runs = FleetRun(
      static_cast<int>(targets.size()), parallel,
      [&](int index, const FleetCancel&) {
        // Each worker writes only its own element, and the vector is not resized during the run.
        RestoreResult& result = results[static_cast<size_t>(index)];
        // Targets that already match and those that were refused both return 0 here; what happened
        // to them is told by their entry in results, not by this value.
        if (result.state != RestoreState::Differs) return 0;
        const RestoreTarget& target = targets[static_cast<size_t>(index)];
        // Only a device read completely is written, and one read completely
        // is matched by its MAC address, which only one target saves (a MAC
        // saved twice is a problem target): workers never share a device.
        result = RestoreDevice(saved.devices[static_cast<size_t>(target.saved)],
                               &(*found)[static_cast<size_t>(target.found)], network);
        return result.Failed() ? -1 : 0;
      },
      nullptr, cancel);
  for (size_t i = 0; i < runs.size(); ++i) {
    // After a cancel, only targets that still had writes pending are marked. One that already
    // matched or was refused keeps its result, since starting it would have changed nothing.
    if (!runs[i].started && results[i].state == RestoreState::Differs) {
      results[i] = FailedWith("not started (cancelled)");
    }
  }
  return results;
}

RestoreCounts CountRestores(const std::vector<RestoreResult>& results) {
  RestoreCounts counts;
  for (const RestoreResult& result : results) {
    // There is no default case: a state added to RestoreState would be left out of the totals
    // until it gets a case here.
    switch (result.state) {
      case RestoreState::Failed:
        ++counts.failed;
        break;
      case RestoreState::Matched:
        ++counts.matched;
        break;
      case RestoreState::Differs:
        ++counts.differing;
        break;
      case RestoreState::Restored:
        ++counts.restored;
        break;
    }
  }
  return counts;
}

}  // namespace zentrel
