// Upgrades of several simulated receivers through the fleet runner: images
// intact, outcomes per device, and a cancel that starts nothing new and
// stops the uploads under way after their chunk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devices/fleet_upgrade.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 13 + i / 311) & 0xFF);
  return image;
}

class FleetUpgradeSim : public test::SimFixture {
 protected:
  test::LoopbackOptions Options() const override {
    test::LoopbackOptions options;
    options.transmitters = 1;
    options.receivers = 4;
    return options;
  }

  std::vector<FleetUpgradeRow> ReceiverRows() {
    std::vector<FleetUpgradeRow> rows(4);
    for (int n = 0; n < 4; ++n) {
      for (int b = 0; b < 4; ++b)
        rows[static_cast<size_t>(n)].ip[static_cast<size_t>(b)] = RxIp(n)[b];
    }
    return rows;
  }
};

TEST_F(FleetUpgradeSim, EveryDeviceGetsTheImageAndItsOwnOutcome) {
  const std::vector<uint8_t> image = Image(20000);
  sim::Faults failInstall;
  failInstall.failInstall = 1;
  sim().SetFaults(RxIndex(2), failInstall);
  std::vector<FleetUpgradeRow> rows = ReceiverRows();
  FleetUpgradeJob job;
  job.image = image.data();
  job.imageSize = static_cast<int32_t>(image.size());
  std::vector<int> finishedOrder;
  const int succeeded = FleetUpgrade(
      job, &rows, 2,
      [&](const FleetProgress& progress) { finishedOrder.push_back(progress.index); }, nullptr);
  EXPECT_EQ(succeeded, 3);
  EXPECT_EQ(finishedOrder.size(), 4u);
  for (int n = 0; n < 4; ++n) {
    const FleetUpgradeRow& row = rows[static_cast<size_t>(n)];
    EXPECT_EQ(sim().ReceivedImage(RxIndex(n)), image) << n;
    EXPECT_EQ(row.phase.load(), FleetUpgradePhase::Finished) << n;
    EXPECT_EQ(FleetUpgradeOutcome(row),
              n == 2 ? "Firmware Upgrade Is Failed!" : "Firmware Upgrade Is Success!")
        << n;
  }
  EXPECT_TRUE(sim().ReceivedChunks(TxIndex()).empty());
}

TEST_F(FleetUpgradeSim, StopLetsTheChunkUnderWayFinishAndStartsNoOtherDevice) {
  // Large enough that the stop comes while chunks are still going out.
  const std::vector<uint8_t> image = Image(200 * 8192);
  std::vector<FleetUpgradeRow> rows = ReceiverRows();
  FleetUpgradeJob job;
  job.image = image.data();
  job.imageSize = static_cast<int32_t>(image.size());
  FleetCancel cancel;
  std::thread runner([&] { FleetUpgrade(job, &rows, 1, nullptr, &cancel); });
  // Stop once the first device has had a few chunks.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rows[0].progress.position.load() < 3 * 8192 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FleetUpgradeStop(&cancel, &rows);
  runner.join();

  EXPECT_EQ(rows[0].phase.load(), FleetUpgradePhase::Finished);
  EXPECT_EQ(rows[0].progress.state.load(), kStateUploading);
  const auto chunks = sim().ReceivedChunks(RxIndex(0));
  ASSERT_GE(chunks.size(), 3u);
  ASSERT_LT(chunks.size(), 200u);
  // Every chunk sent was whole and in order; the last one counted is the
  // last one the device took, and no status was asked for.
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].position, 8192u * i);
  EXPECT_EQ(static_cast<uint32_t>(rows[0].progress.position.load()), chunks.back().position);
  EXPECT_EQ(sim().StatusQueries(RxIndex(0)), 0);
  EXPECT_NE(FleetUpgradeOutcome(rows[0]).find("cancelled"), std::string::npos);
  for (int n = 1; n < 4; ++n) {
    EXPECT_EQ(rows[static_cast<size_t>(n)].phase.load(), FleetUpgradePhase::NotStarted) << n;
    EXPECT_TRUE(sim().ReceivedChunks(RxIndex(n)).empty()) << n;
    EXPECT_EQ(FleetUpgradeOutcome(rows[static_cast<size_t>(n)]), "not started (cancelled)");
  }
}

}  // namespace
}  // namespace zentrel
