/*
 * Runs one discovery scan over both device kinds and hands back what the registry then holds.
 * While the scan blocks, a second thread reads the same registry once a second to show the counts.
 */
#include "cli/scan_runner.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/periodic_task.h"
#include "cli/progress.h"
#include "devices/device_kind.h"
#include "discovery/discovery_scan.h"

namespace zentrel::cli {

namespace {

// Takes a full snapshot just to count it, and frees it again on each tick.
int DevicesListed(DeviceKind kind) {
  DeviceArray snapshot{nullptr, 0};
  DeviceInfoGetAll(RegistryKind(kind), &snapshot);
  const int count = snapshot.count;
  DeviceArrayFree(&snapshot);
  return count;
}

// Once a second: seconds passed and devices found so far.
void ShowScanProgress(std::chrono::steady_clock::time_point start, int seconds, FILE* out) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  (void)out;
  // The least duration follows from the scan seconds: 5 gives "at least 11s".
  ShowProgress("scanning " + std::to_string(elapsed) + "s of at least " +
               std::to_string(2 * seconds + 1) +
               "s: " + std::to_string(DevicesListed(DeviceKind::Transmitter)) + " Tx, " +
               std::to_string(DevicesListed(DeviceKind::Receiver)) + " Rx found");
}

}  // namespace

void RunScan(int seconds, FILE* progressOut, DeviceArray* transmitters, DeviceArray* receivers) {
  if (seconds == 0) seconds = 1;
  // Empties the registry, so that devices from an earlier scan are not reported again.
  DeviceInfoClear(RegistryKind(DeviceKind::Transmitter));
  DeviceInfoClear(RegistryKind(DeviceKind::Receiver));
  if (progressOut != nullptr) {
    const auto start = std::chrono::steady_clock::now();
    // Its destructor joins the thread at the end of this block, so no late tick can redraw the
    // line after EndProgress.
    PeriodicTask progress(
        std::chrono::seconds(1), [=] { ShowScanProgress(start, seconds, progressOut); }, false);
    DeviceScan(kScanAllKinds, seconds * 1000);
  } else {
    DeviceScan(kScanAllKinds, seconds * 1000);
  }
  EndProgress();
  *transmitters = DeviceArray{nullptr, 0};
  *receivers = DeviceArray{nullptr, 0};
  DeviceInfoGetAll(RegistryKind(DeviceKind::Transmitter), transmitters);
  DeviceInfoGetAll(RegistryKind(DeviceKind::Receiver), receivers);
}

}  // namespace zentrel::cli
