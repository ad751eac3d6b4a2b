// Discovery of 1000 devices answering at once, and the registry's work at
// 1000, 5000 and 10 000 devices.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_setup.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"

namespace zentrel::bench {

namespace {

// Times whole scans of simulated devices over loopback, and apart from that the registry alone,
// fed with prepared replies and no sockets. Both use the one process-wide registry, so it is
// cleared before every measured run; otherwise entries of an earlier run would count again. The
// scan bench keeps the worst of its runs, the registry bench the median. Counting listed devices
// means adding up both kinds, each from a snapshot that is freed after use.
int ListedDevices() {
  int total = 0;
  for (int kind : {0, 1}) {
    DeviceArray snapshot{nullptr, 0};
    DeviceInfoGetAll(kind, &snapshot);
    total += snapshot.count;
    DeviceArrayFree(&snapshot);
  }
  return total;
}

// Builds every reply before the clock starts, so only the adds and the final sort are timed. The
// seed is the device count, so repeated runs of one size work on identical records.
double RegistryWork(int devices) {
  std::mt19937 random(devices);
  std::vector<std::vector<uint8_t>> replies;
  for (int i = 0; i < devices; ++i) {
    DeviceInfo record{};
    const std::string name = "DEV-" + std::to_string(random() % 100000);
    for (size_t c = 0; c < name.size(); ++c) record.deviceName[c] = uint8_t(name[c]);
    record.deviceIp[0] = 10;
    // Spreads the index over three octets to keep addresses distinct: 9999 is 0x270F and gives
    // 10.0.39.15. Names are random and may repeat.
    record.deviceIp[1] = uint8_t(i >> 16);
    record.deviceIp[2] = uint8_t(i >> 8);
    record.deviceIp[3] = uint8_t(i);
    record.wordB = uint16_t(random());
    record.deviceKind = uint8_t(i % 2);
    std::vector<uint8_t> bytes(kDeviceInfoSize);
    DeviceInfoToReply(record, bytes.data());
    replies.push_back(bytes);
  }
  DeviceInfoClear(0);
  DeviceInfoClear(1);
  const double start = NowSeconds();
  for (auto& bytes : replies) {
    CommandSet reply{255, bytes.data(), kDeviceInfoSize, 0};
    DeviceInfoAdd(&reply);
  }
  DeviceInfoSortAll();
  const double seconds = NowSeconds() - start;
  DeviceInfoClear(0);
  DeviceInfoClear(1);
  return seconds;
}

}  // namespace

void RunDiscoveryBench(Report& report) {
  constexpr int kDevices = 1000;
  constexpr int kRuns = 3;
  const uint8_t base[4] = {127, 0, 4, 1};
  auto simulator = StartLoopback(sim::MakeDeviceSet(kDevices / 2, kDevices / 2, base));
  if (!simulator) return;
  // Starts at the full count and can only fall: runs listing 1000, 998 and 1000 report 998 and a
  // ratio of 0.998.
  int worst = kDevices;
  double slowest = 0;
  for (int run = 0; run < kRuns; ++run) {
    DeviceInfoClear(0);
    DeviceInfoClear(1);
    const double start = NowSeconds();
    DeviceScan(kScanAllKinds, 1000);
    slowest = std::max(slowest, NowSeconds() - start);
    // Counted after the clock has been read, so taking the snapshots does not lengthen the scan
    // time.
    worst = std::min(worst, ListedDevices());
  }
  StopLoopback(simulator);
  report.Add({"1-second scan, 1000 devices: fewest listed of 3 runs", Format("%.0f", worst), "1000",
              Format("%.3f", worst / double(kDevices)), "all 1000"});
  report.Add({"1-second scan, 1000 devices: longest scan", Format("%.2f s", slowest), "", "", ""});
}

void RunRegistryBench(Report& report) {
  // The median of five runs: a single one on a shared machine says more
  // about the neighbours than about the registry.
  for (int devices : {1000, 5000, 10000}) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) runs.push_back(RegistryWork(devices));
    std::sort(runs.begin(), runs.end());
    report.Add({"registry adds + sort, " + std::to_string(devices) + " devices (median of 5)",
                Format("%.1f ms", runs[2] * 1e3), "", "", devices == 10000 ? "< 50 ms" : ""});
  }
}

}  // namespace zentrel::bench
