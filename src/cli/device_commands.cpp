/*
 * Carries out single commands on a link that the caller has already brought up, and turns what the
 * device layer returns into text and an exit status. The commands follow one pattern: call the
 * device layer, print what was obtained on standard output, report failures through PrintError and
 * return kExitOk or kExitFailed. Get, status and watch share ReadDeviceStatus, and
 * StatusUnanswered separates a silent device, which gets one line, from one that was read in part,
 * whose values are still printed.
 */
#include "cli/device_commands.h"

#include <cstdio>

#include "cli/output.h"
#include "cli/progress.h"
#include "cli/readout_format.h"
#include "cli/result_text.h"
#include "cli/scan_runner.h"
#include "cli/upgrade_runner.h"
#include "commands/common_commands.h"
#include "devices/kind_check.h"
#include "devices/read_plan.h"
#include "devices/settings_writer.h"
#include "devices/status_cycle.h"
#include "devices/utc_time.h"
#include "discovery/reach_check.h"
#include "link/address_text.h"
#include "link/command_exchange.h"
#include "link/socket_port.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::cli {

namespace {

void PrintResult(const std::string& text) { WriteOut(text); }

void ReportFailure(const uint8_t deviceIp[4], const CommandFailure& failure) {
  PrintError(CommandFailureText(FormatDottedQuad(deviceIp), failure));
}

// Operation names as the command set spells them, for messages.
std::string Operation(DeviceKind kind, const char* name) {
  // A transmitter and "FirmwareUpload" give "TxFirmwareUpload".
  return std::string(kind == DeviceKind::Transmitter ? "Tx" : "Rx") + name;
}

// Every further read would wait out the same silence: one line, then stop.
void ReportUnanswered(const uint8_t deviceIp[4], const CommandFailure& first) {
  PrintError(FormatDottedQuad(deviceIp) + ": " + FailureMeaning(first) + FailureDetail(first) +
             "; the device was not read further");
}

// The first read of a status cycle went unanswered.
bool StatusUnanswered(const DeviceStatus& status) {
  // All three parts are needed. A device that answers the LAN read and then falls silent, or that
  // answers with an error, was reached and is reported as an ordinary failure. The failure is
  // tested first because it is dereferenced last.
  return status.failure && !status.lanStatus.read && status.failure->NoAnswer();
}

// Prints nothing when the status has no failure, so callers may call it without checking.
void ReportStatusFailure(const uint8_t deviceIp[4], const DeviceStatus& status) {
  if (StatusUnanswered(status)) {
    ReportUnanswered(deviceIp, *status.failure);
  } else if (status.failure) {
    ReportFailure(deviceIp, *status.failure);
  }
}

// One body for both kinds: the Settings type selects what ReadDeviceSettings, SettingsJson and
// SettingsText work on.
template <class Settings>
int Get(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  Settings settings;
  const ReadReport report =
      ReadDeviceSettings(deviceIp, &settings, ReadMode::GiveUpIfFirstUnanswered);
  // Stops before the status reads, which would each wait for the same silent device. front()
  // relies on the unanswered read being recorded in failures.
  if (report.unanswered) {
    ReportUnanswered(deviceIp, report.failures.front());
    return kExitFailed;
  }
  const DeviceStatus status = ReadDeviceStatus(kind, deviceIp);
  PrintResult(json ? JsonText(SettingsJson(deviceIp, settings, status, report), true) + "\n"
                   : SettingsText(settings, status));
  // The values that could be read are already printed; now each failed read gets its own line. One
  // failed setting or status read is enough for status 1.
  for (const CommandFailure& failed : report.failures) {
    ReportFailure(deviceIp, failed);
  }
  ReportStatusFailure(deviceIp, status);
  return report.Complete() && !status.failure ? kExitOk : kExitFailed;
}

}  // namespace

// An empty problem text is the only sign of a match, and *exitStatus is then left untouched. An
// answer from the wrong kind sets 2, no answer sets 1.
bool CheckDeviceKind(DeviceKind kind, const uint8_t deviceIp[4], bool writes, int* exitStatus) {
  const KindFinding finding = FindDeviceKind(deviceIp);
  const std::string problem = KindProblem(finding, kind);
  if (problem.empty()) return true;
  PrintError(problem + (writes ? "; nothing was written" : ""));
  // The wrong kind is the caller's mistake; silence is the device's.
  *exitStatus = finding.answered ? kExitUsage : kExitFailed;
  return false;
}

// Progress is ended first so that the message does not run into an unfinished progress display.
void PrintError(const std::string& message) {
  EndProgress();
  std::fprintf(stderr, "zentrel-cli: %s\n", message.c_str());
  std::fflush(stderr);
}

int ScanCommand(int seconds, bool json) {
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  RunScan(seconds, ScanProgressStream(), &transmitters, &receivers);
  PrintResult(json ? JsonText(ScanJson(transmitters, receivers), true) + "\n"
                   : ScanText(transmitters, receivers));
  // Warnings do not change the status and are written without the "zentrel-cli:" prefix, since
  // they are not errors. A scan that finds nothing also ends with 0.
  for (const DeviceArray* list : {&transmitters, &receivers}) {
    for (int i = 0; i < list->count; ++i) {
      const std::string outside = OutsideSubnetWarningNow(list->items[i].deviceIp);
      if (!outside.empty()) std::fprintf(stderr, "warning: outside-subnet: %s\n", outside.c_str());
    }
  }
  // The lists are this function's to free, and only after the loop above, which still reads their
  // items.
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  return kExitOk;
}

int GetCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  return kind == DeviceKind::Transmitter ? Get<TxSettings>(kind, deviceIp, json)
                                         : Get<RxSettings>(kind, deviceIp, json);
}

int SetCommand(DeviceKind kind, const uint8_t deviceIp[4], const SettingPlan& plan) {
  const std::string device = FormatDottedQuad(deviceIp);
  // The callback prints each setting as it is written, so after a failure the lines already shown
  // tell which settings did reach the device.
  const WriteOutcome outcome = ApplySettingPlan(kind, deviceIp, plan, [&](const std::string& done) {
    PrintResult(device + ": " + done + " written\n");
  });
  if (!outcome.ok) {
    ReportFailure(deviceIp, outcome.failure);
    return kExitFailed;
  }
  return kExitOk;
}

int StatusCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  const DeviceStatus status = ReadDeviceStatus(kind, deviceIp);
  // Tested before printing, so a silent device produces no empty status line. A partly read status
  // is printed below and still returns 1.
  if (StatusUnanswered(status)) {
    ReportUnanswered(deviceIp, *status.failure);
    return kExitFailed;
  }
  PrintResult((json ? JsonText(StatusJson(status), false) : StatusLine(status)) + "\n");
  if (status.failure) {
    ReportStatusFailure(deviceIp, status);
    return kExitFailed;
  }
  return kExitOk;
}

int WatchStatusCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  // Each line says when it was read: a log of a device that comes and goes.
  RepeatUntilInterrupted(1000, [&] {
    const DeviceStatus status = ReadDeviceStatus(kind, deviceIp);
    const std::string time = UtcNow();
    if (StatusUnanswered(status)) {
      // Silence is a log entry here, not an error: it goes to standard output with its time, and
      // the watch carries on.
      const std::string meaning = FailureMeaning(*status.failure);
      PrintResult((json ? JsonText(Json{{"time", time}, {"error", meaning}}, false)
                        : time + " " + meaning) +
                  "\n");
      return;
    }
    // The status values are copied beside the time, so each JSON line is one flat object.
    Json line = Json{{"time", time}};
    const Json values = StatusJson(status);
    for (const auto& [key, value] : values.items()) line[key] = value;
    PrintResult((json ? JsonText(line, false) : time + " " + StatusLine(status)) + "\n");
    ReportStatusFailure(deviceIp, status);
  });
  // Reached when the repetition is interrupted, which is the normal end; failures seen on the way
  // do not alter the status.
  return kExitOk;
}

int RebootCommand(DeviceKind kind, const uint8_t deviceIp[4]) {
  const int result = RebootDevice(kind, deviceIp);
  if (result < 0) {
    // The cause is fetched straight after the failed call, before another exchange could replace
    // it.
    ReportFailure(deviceIp, {RebootOperation(kind), result, LastLinkCause()});
    return kExitFailed;
  }
  // Says only that the device took the request; the restart itself is not followed.
  PrintResult(FormatDottedQuad(deviceIp) + ": reboot accepted\n");
  return kExitOk;
}

int FactoryResetCommand(DeviceKind kind, const uint8_t deviceIp[4]) {
  const int result = FactoryResetDevice(kind, deviceIp);
  if (result < 0) {
    ReportFailure(deviceIp, {FactoryResetOperation(kind), result, LastLinkCause()});
    return kExitFailed;
  }
  PrintResult(FormatDottedQuad(deviceIp) + ": factory reset accepted\n");
  return kExitOk;
}

int UpgradeCommand(DeviceKind kind, const uint8_t deviceIp[4], uint8_t firmwareType,
                   const FirmwareImage& image, int installSeconds) {
  // The multiplication stays within an int because the command line stops at 2147483 seconds:
  // 2147483000 is below 2147483647.
  const int state = RunUpgrade(kind, deviceIp, firmwareType, image.Data(), image.Size(),
                               ScanProgressStream(), installSeconds * 1000);
  std::string outcome = UpgradeOutcome(state);
  if (state == kStateInstallTimedOut) {
    outcome += " (installing for longer than " + std::to_string(installSeconds) + " seconds)";
  }
  // The outcome goes to standard output in success and failure alike; a failure adds the error
  // line below, with the state number only in verbose mode.
  PrintResult(outcome + "\n");
  if (state == kStateSucceeded) return kExitOk;
  PrintError(FormatDottedQuad(deviceIp) + ": the firmware upload failed: " + outcome +
             (VerboseFailures() ? " (" + Operation(kind, "FirmwareUpload") + " ended with state " +
                                      std::to_string(state) + ")"
                                : std::string()));
  return kExitFailed;
}

}  // namespace zentrel::cli
