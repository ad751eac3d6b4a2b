#include "cli/scan_runner.h"

#include <chrono>
#include <cstdio>

#include "cli/periodic_task.h"
#include "discovery/discovery_scan.h"

namespace zentrel::cli {

namespace {

int DevicesListed(int kind) {
  DeviceArray snapshot{nullptr, 0};
  DeviceInfoGetAll(kind, &snapshot);
  const int count = snapshot.count;
  DeviceArrayFree(&snapshot);
  return count;
}

// Once a second: seconds passed and devices found so far.
void ShowScanProgress(std::chrono::steady_clock::time_point start, int seconds, FILE* out) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // Whole lines: the link's "Select timeout" lines share the stream.
  std::fprintf(out, "scanning %lds of at least %ds: %d Tx, %d Rx found\n", static_cast<long>(elapsed),
               2 * seconds + 1, DevicesListed(1), DevicesListed(0));
  std::fflush(out);
}

}  // namespace

void RunScan(int seconds, FILE* progressOut, DeviceArray* transmitters, DeviceArray* receivers) {
  if (seconds == 0) seconds = 1;
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  if (progressOut != nullptr) {
    const auto start = std::chrono::steady_clock::now();
    PeriodicTask progress(std::chrono::seconds(1),
                          [=] { ShowScanProgress(start, seconds, progressOut); }, false);
    DeviceScan(kScanAllKinds, seconds * 1000);
  } else {
    DeviceScan(kScanAllKinds, seconds * 1000);
  }
  *transmitters = DeviceArray{nullptr, 0};
  *receivers = DeviceArray{nullptr, 0};
  DeviceInfoGetAll(1, transmitters);
  DeviceInfoGetAll(0, receivers);
}

}  // namespace zentrel::cli
