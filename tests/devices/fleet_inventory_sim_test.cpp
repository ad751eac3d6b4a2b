// A whole network read through the fleet runner at its bound for reads, with
// devices that take requests and never answer among those that do.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "devices/fleet_inventory.h"
#include "devices/fleet_runner.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

class FleetInventorySim : public test::SimFixture {
 protected:
  test::LoopbackOptions Options() const override {
    test::LoopbackOptions options;
    options.transmitters = 2;
    options.receivers = 3;
    return options;
  }

  std::vector<InventoryDevice> Found() {
    std::vector<DeviceInfo> tx;
    std::vector<DeviceInfo> rx;
    for (int i = 0; i < sim().DeviceCount(); ++i) {
      const DeviceInfo record = sim().State(i).record;
      (record.deviceKind == kKindTransmitter ? tx : rx).push_back(record);
    }
    return InventoryFromScan(DeviceArray{tx.data(), static_cast<int>(tx.size())},
                             DeviceArray{rx.data(), static_cast<int>(rx.size())});
  }
};

// Each silent device is reported as not answering after its one read, with
// nothing of it taken for read; every other device is read in full, status
// included, whatever the silent ones hold up.
TEST_F(FleetInventorySim, SilentDevicesAreReportedAndTheOthersReadInFull) {
  const int silentTx = TxIndex(1);
  const int silentRx = RxIndex(0);
  sim::Faults silent;
  silent.silent = true;
  for (int index : {silentTx, silentRx}) sim().SetFaults(index, silent);
  for (int index = 0; index < sim().DeviceCount(); ++index) sim().ClearRequests(index);

  std::vector<InventoryDevice> devices = Found();
  ASSERT_EQ(devices.size(), 5u);
  std::mutex lock;
  std::vector<int> finished;
  ReadInventory(
      &devices, kFleetReadParallel,
      [&](const FleetProgress& progress) {
        std::lock_guard<std::mutex> guard(lock);
        finished.push_back(progress.index);
      },
      nullptr);
  EXPECT_EQ(finished.size(), devices.size());

  for (size_t i = 0; i < devices.size(); ++i) {
    const InventoryDevice& device = devices[i];
    const bool transmitter = device.kind == DeviceKind::Transmitter;
    // Transmitters come first in both the list and the simulator.
    const int index = static_cast<int>(i);
    const bool isSilent = index == silentTx || index == silentRx;
    SCOPED_TRACE(index);
    ASSERT_TRUE(device.read);
    const TextField& name = transmitter ? device.tx.deviceName.value : device.rx.deviceName.value;
    const bool nameRead = transmitter ? device.tx.deviceName.read : device.rx.deviceName.read;
    if (isSilent) {
      EXPECT_EQ(StateOf(device), InventoryState::NoAnswer);
      EXPECT_TRUE(device.report.unanswered);
      EXPECT_EQ(device.report.reads, 1);
      ASSERT_EQ(device.report.failures.size(), 1u);
      EXPECT_EQ(device.report.failures[0].result, -1);
      EXPECT_FALSE(nameRead);
      EXPECT_FALSE(device.status.lanStatus.read);
      EXPECT_FALSE(MemberOf(device).answered);
      EXPECT_EQ(sim().Requests(index).size(), 1u);
    } else {
      EXPECT_EQ(StateOf(device), InventoryState::Complete);
      EXPECT_FALSE(device.report.unanswered);
      EXPECT_EQ(device.report.reads, transmitter ? 12 : 10);
      EXPECT_TRUE(device.report.Complete());
      EXPECT_TRUE(nameRead);
      EXPECT_EQ(std::memcmp(name.data(), sim().State(index).record.deviceName, 32), 0);
      EXPECT_TRUE(device.status.lanStatus.read);
      EXPECT_TRUE(MemberOf(device).answered);
    }
  }
}

}  // namespace
}  // namespace zentrel
