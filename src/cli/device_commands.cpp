#include "cli/device_commands.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "cli/device_readout.h"
#include "cli/readout_format.h"
#include "cli/result_text.h"
#include "cli/scan_runner.h"
#include "cli/settings_writer.h"
#include "cli/upgrade_runner.h"
#include "cli/value_text.h"
#include "commands/common_commands.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::cli {

namespace {

void PrintResult(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void ReportFailure(const uint8_t deviceIp[4], const std::string& operation, int result) {
  PrintError(CommandFailureText(FormatAddress(deviceIp), operation, result));
}

// Operation names as the command set spells them, for messages.
std::string Operation(DeviceKind kind, const char* name) {
  return std::string(kind == DeviceKind::Transmitter ? "Tx" : "Rx") + name;
}

}  // namespace

void PrintError(const std::string& message) {
  std::fprintf(stderr, "zentrel-cli: %s\n", message.c_str());
  std::fflush(stderr);
}

int ScanCommand(int seconds, bool json) {
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  RunScan(seconds, isatty(STDERR_FILENO) ? stderr : nullptr, &transmitters, &receivers);
  PrintResult(json ? JsonText(ScanJson(transmitters, receivers), true) + "\n"
                   : ScanText(transmitters, receivers));
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  return kExitOk;
}

int GetCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  const SettingsReadout settings = ReadSettings(kind, deviceIp);
  const StatusReadout status = ReadStatus(kind, deviceIp);
  PrintResult(json ? JsonText(SettingsJson(settings, status), true) + "\n"
                   : SettingsText(settings, status));
  for (const FailedRead& failed : settings.failures) {
    ReportFailure(deviceIp, failed.operation, failed.result);
  }
  if (status.failure) ReportFailure(deviceIp, status.failure->operation, status.failure->result);
  return settings.failures.empty() && !status.failure ? kExitOk : kExitFailed;
}

int SetCommand(DeviceKind kind, const uint8_t deviceIp[4], const SettingPlan& plan) {
  const std::string device = FormatAddress(deviceIp);
  const WriteOutcome outcome = ApplySettingPlan(kind, deviceIp, plan, [&](const std::string& done) {
    PrintResult(device + ": " + done + " written\n");
  });
  if (!outcome.ok) {
    ReportFailure(deviceIp, outcome.operation, outcome.result);
    return kExitFailed;
  }
  return kExitOk;
}

int StatusCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  const StatusReadout status = ReadStatus(kind, deviceIp);
  PrintResult((json ? JsonText(StatusJson(status), false) : StatusLine(status)) + "\n");
  if (status.failure) {
    ReportFailure(deviceIp, status.failure->operation, status.failure->result);
    return kExitFailed;
  }
  return kExitOk;
}

int WatchStatusCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json) {
  // The interrupt is taken as a blocked signal between cycles, so that a
  // transaction in progress finishes and the link is closed in order.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  for (;;) {
    const StatusReadout status = ReadStatus(kind, deviceIp);
    PrintResult((json ? JsonText(StatusJson(status), false) : StatusLine(status)) + "\n");
    if (status.failure) ReportFailure(deviceIp, status.failure->operation, status.failure->result);
    const timespec oneSecond{1, 0};
    int signal = -1;
    do {
      signal = sigtimedwait(&stopSignals, nullptr, &oneSecond);
    } while (signal < 0 && errno == EINTR);
    if (signal > 0) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return kExitOk;
}

int RebootCommand(DeviceKind kind, const uint8_t deviceIp[4]) {
  const int result = kind == DeviceKind::Transmitter ? TxReboot(deviceIp) : RxReboot(deviceIp);
  if (result < 0) {
    ReportFailure(deviceIp, Operation(kind, "Reboot"), result);
    return kExitFailed;
  }
  PrintResult(FormatAddress(deviceIp) + ": reboot accepted\n");
  return kExitOk;
}

int FactoryResetCommand(DeviceKind kind, const uint8_t deviceIp[4]) {
  const int result =
      kind == DeviceKind::Transmitter ? TxFactoryReset(deviceIp) : RxFactoryReset(deviceIp);
  if (result < 0) {
    ReportFailure(deviceIp, Operation(kind, "FactoryReset"), result);
    return kExitFailed;
  }
  PrintResult(FormatAddress(deviceIp) + ": factory reset accepted\n");
  return kExitOk;
}

int UpgradeCommand(DeviceKind kind, const uint8_t deviceIp[4], uint8_t firmwareType,
                   const std::vector<uint8_t>& image) {
  const int state = RunUpgrade(kind, deviceIp, firmwareType, image, stderr);
  const std::string outcome = UpgradeOutcome(state);
  PrintResult(outcome + "\n");
  if (state == kStateSucceeded) return kExitOk;
  PrintError(FormatAddress(deviceIp) + ": " + Operation(kind, "FirmwareUpload") +
             " ended with state " + std::to_string(state) + " (" + outcome + ")");
  return kExitFailed;
}

}  // namespace zentrel::cli
