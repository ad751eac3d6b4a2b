// A 4 MiB firmware upgrade of 32 simulated receivers that install for 10 s:
// one receiver alone, all 32 one after another, and all 32 through the
// fleet runner (the code both front ends use).
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "bench_setup.h"
#include "devices/fleet_upgrade.h"

namespace zentrel::bench {

namespace {

constexpr int kReceivers = 32;
constexpr int32_t kImageSize = 4 * 1024 * 1024;
constexpr int kInstallMs = 10000;

// Seconds for the upgrade of the first `count` receivers, `parallel` at
// once; -1 when one of them did not succeed or its image arrived damaged.
double UpgradeSeconds(sim::Simulator& simulator, const std::vector<uint8_t>& image, int count,
                      int parallel) {
  std::vector<FleetUpgradeRow> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const DeviceInfo record = simulator.State(i).record;
    for (int b = 0; b < 4; ++b) rows[static_cast<size_t>(i)].ip[static_cast<size_t>(b)] = record.deviceIp[b];
  }
  FleetUpgradeJob job;
  job.image = image.data();
  job.imageSize = static_cast<int32_t>(image.size());
  const double start = NowSeconds();
  const int succeeded = FleetUpgrade(job, &rows, parallel, nullptr, nullptr);
  const double seconds = NowSeconds() - start;
  if (succeeded != count) {
    std::fprintf(stderr, "fleet upgrade: %d of %d succeeded\n", succeeded, count);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (simulator.ReceivedImage(i) != image) {
      std::fprintf(stderr, "fleet upgrade: receiver %d got a damaged image\n", i);
      return -1;
    }
  }
  return seconds;
}

}  // namespace

void RunFleetUpgradeBench(Report& report, bool withSerial) {
  std::vector<uint8_t> image(kImageSize);
  uint32_t seed = 777;
  for (auto& byte : image) {
    seed = seed * 1103515245u + 12345u;
    byte = uint8_t(seed >> 24);
  }
  const uint8_t base[4] = {127, 0, 3, 1};
  auto simulator = StartLoopback(sim::MakeDeviceSet(0, kReceivers, base), kInstallMs);
  if (!simulator) return;

  const double one = UpgradeSeconds(*simulator, image, 1, 1);
  const double runner = UpgradeSeconds(*simulator, image, kReceivers, kReceivers);
  const double serial = withSerial ? UpgradeSeconds(*simulator, image, kReceivers, 1) : 0;
  StopLoopback(simulator);

  report.Add({"4 MiB upgrade, 1 receiver installing 10 s", Format("%.1f s", one), "", "", ""});
  if (withSerial) {
    report.Add({"the same, 32 receivers one after another", Format("%.1f s", serial), "", "", ""});
  }
  report.Add({"the same, 32 receivers through the fleet runner (baseline: 1 receiver)",
              Format("%.1f s", runner), Format("%.1f s", one),
              one > 0 && runner > 0 ? Format("%.2f", runner / one) : "failed", "<= 1.50"});
}

}  // namespace zentrel::bench
