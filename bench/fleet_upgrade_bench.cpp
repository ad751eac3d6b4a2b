// A 4 MiB firmware upgrade of 32 simulated receivers that install for 10 s:
// one receiver alone, all 32 one after another, and all 32 through the
// fleet runner (the code both front ends use).
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "baseline_peer.h"
#include "bench_report.h"
#include "bench_setup.h"
#include "devices/fleet_upgrade.h"
#include "link/link_config.h"
#include "link/transport.h"
#include "upgrade/firmware_upload.h"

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
    for (int b = 0; b < 4; ++b)
      rows[static_cast<size_t>(i)].ip[static_cast<size_t>(b)] = record.deviceIp[b];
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

// The floor on this machine: the same uploads through the fleet runner to
// bare peers (one per address, all on one port, as devices are) that take
// each chunk and report the install done at once.  What is left of the
// 32-receiver upgrade beyond this and one install is the simulated devices'
// own cost, which shares the host's two cores.
double BareUploadSeconds(const std::vector<uint8_t>& image, int count) {
  std::vector<std::unique_ptr<BaselinePeer>> peers;
  std::vector<FleetUpgradeRow> rows(static_cast<size_t>(count));
  uint16_t port = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t address[4] = {127, 0, 9, static_cast<uint8_t>(1 + i)};
    peers.push_back(std::make_unique<BaselinePeer>(
        address, kHostAddress, 0,
        std::map<uint16_t, std::vector<uint8_t>>{{38, {0x00}}, {40, {kStateSucceeded}}}, port));
    port = peers.front()->Port();
    for (int b = 0; b < 4; ++b)
      rows[static_cast<size_t>(i)].ip[static_cast<size_t>(b)] = address[b];
  }
  StartLinkAgainst(port);
  for (auto& peer : peers) peer->SetHostPort(LinkHostTcpPort());
  FleetUpgradeJob job;
  job.image = image.data();
  job.imageSize = static_cast<int32_t>(image.size());
  const double start = NowSeconds();
  const int succeeded = FleetUpgrade(job, &rows, count, nullptr, nullptr);
  const double seconds = NowSeconds() - start;
  NetworkClose();
  if (succeeded != count) {
    std::fprintf(stderr, "bare uploads: %d of %d succeeded\n", succeeded, count);
    return -1;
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
  const double bareOne = BareUploadSeconds(image, 1);
  const double bareAll = BareUploadSeconds(image, kReceivers);

  report.Add({"4 MiB upgrade, 1 receiver installing 10 s", Format("%.1f s", one), "", "", ""});
  if (withSerial) {
    report.Add({"the same, 32 receivers one after another", Format("%.1f s", serial), "", "", ""});
  }
  report.Add({"the same, 32 receivers through the fleet runner (baseline: 1 receiver)",
              Format("%.1f s", runner), Format("%.1f s", one),
              one > 0 && runner > 0 ? Format("%.2f", runner / one) : "failed", "<= 1.20"});
  // The best the 32 could do here: every upload at the bare socket's speed,
  // then the last receiver's install.
  const double floor = bareAll + kInstallMs / 1000.0;
  report.Add({"4 MiB uploads through the fleet runner to bare peers, 1 / 32 at once (no install)",
              Format("%.2f s", bareAll), Format("%.2f s", bareOne), "", ""});
  report.Add({"floor of the 32-receiver upgrade on this machine: 32 bare uploads + one install",
              Format("%.1f s", floor), Format("%.1f s", one),
              one > 0 && bareAll > 0 ? Format("%.2f", floor / one) : "failed", ""});
}

}  // namespace zentrel::bench
