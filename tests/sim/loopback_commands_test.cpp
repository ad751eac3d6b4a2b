#include <gtest/gtest.h>

#include <cstring>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "support/sim_fixture.h"

namespace zentrel::test {
namespace {

class LoopbackCommands : public SimFixture {};

TEST_F(LoopbackCommands, GroupIdWriteAndRead) {
  ASSERT_EQ(TxSetGroupId(TxIp(), 1234), 0);
  uint16_t group = 0;
  ASSERT_EQ(TxGetGroupId(TxIp(), &group), 0);
  EXPECT_EQ(group, 1234);
  EXPECT_EQ(sim().State(TxIndex()).groupId, 1234);
}

TEST_F(LoopbackCommands, ScanFindsBoth) {
  DeviceScan(kScanAllKinds, 0);
  DeviceArray tx{}, rx{};
  DeviceInfoGetAll(1, &tx);
  DeviceInfoGetAll(0, &rx);
  EXPECT_EQ(tx.count, 1);
  EXPECT_EQ(rx.count, 1);
  DeviceArrayFree(&tx);
  DeviceArrayFree(&rx);
}

}  // namespace
}  // namespace zentrel::test
