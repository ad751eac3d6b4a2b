/*
 * Connects a blocking firmware upload to a periodic progress display. The two share one progress
 * record: the upload is handed it to fill, and the display task loads its state and position and
 * turns them into a line. Final states are left to the caller, who gets the state back from
 * RunUpgrade and can word it with UpgradeOutcome.
 */
#include "cli/upgrade_runner.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/periodic_task.h"
#include "cli/progress.h"
#include "devices/fleet_upgrade.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kDisplayInterval = std::chrono::milliseconds(500);

// One progress line when it differs from the last one shown.
void ShowUpgradeProgress(const UpgradeProgress* progress, int32_t total, FILE* out,
                         std::string* lastLine) {
  const int state = progress->state.load();
  const int32_t position = progress->position.load();
  if (UpgradeStateIsFinal(state)) return;  // the outcome is printed by the caller
  const std::string line = UpgradeProgressLine(state, position, total);
  // An empty line means the state has no progress text; the last line shown is then kept for the
  // next comparison.
  if (line.empty() || line == *lastLine) return;
  *lastLine = line;
  (void)out;
  ShowProgress(line);
}

}  // namespace

std::string UpgradeProgressLine(int state, int32_t position, int32_t total) {
  if (state == kStateUploading) {
    // The product is taken in 64 bits because 100,000,000 bytes times 30 would overflow 32. At 50
    // of 200 bytes, 50 * 30 / 200 gives 7 marks and 23 spaces. The position must lie within 0 to
    // total, or one of the two counts would go negative.
    const int filled =
        total > 0 ? static_cast<int>(static_cast<int64_t>(position) * kBarWidth / total) : 0;
    return "uploading [" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] " +
           std::to_string(position) + "/" + std::to_string(total) + " bytes";
  }
  if (state == kStateInstalling) {
    return "uploaded " + std::to_string(total) + "/" + std::to_string(total) + " bytes, installing";
  }
  return "";
}

std::string UpgradeOutcome(int state) { return UpgradeOutcomeWords(state); }

int RunUpgrade(DeviceKind kind, const uint8_t deviceIp[4], uint8_t firmwareType,
               const uint8_t* image, int32_t imageSize, FILE* progressOut,
               int32_t installLimitMilliseconds) {
  UpgradeProgress progress;
  progress.installLimitMilliseconds = installLimitMilliseconds;
  const int32_t size = imageSize;
  {
    // The outcome itself is printed by the caller; the last tick shows
    // where the upload stood.
    std::string lastLine;
    // Declared after lastLine, so it is destroyed first and its callback never outlives the string
    // it refers to.
    PeriodicTask display(
        kDisplayInterval,
        [&] {
          if (progressOut != nullptr) ShowUpgradeProgress(&progress, size, progressOut, &lastLine);
        },
        true);
    if (kind == DeviceKind::Transmitter) {
      TxFirmwareUpload(deviceIp, firmwareType, image, size, &progress);
    } else {
      RxFirmwareUpload(deviceIp, image, size, &progress);
    }
  }
  EndProgress();
  return progress.state.load();
}

}  // namespace zentrel::cli
