// Reboot and factory reset: the device answers, goes away for the reboot
// time, and comes back (at a new address when it was given one).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "commands/common_commands.h"
#include "link/link_utils.h"
#include "link/socket_port.h"
#include "support/sim_fixture.h"

namespace zentrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Watches simulated devices disappear and return by trying to connect to their TCP port. A test
// changes or reboots a device, waits with WaitListening until the port closes or opens, and then
// reads the device's state back with commands. Where a device returns to the same address, the
// wait for its absence must come first; otherwise the wait for its return could succeed before it
// has gone.
class LoopbackRestart : public SimFixture {
 protected:
  LoopbackOptions Options() const override {
    LoopbackOptions options;
    // Long enough for the polling to notice: a probe takes up to 500 ms and the pause 50 ms, so at
    // least one probe falls within the 1500 ms.
    options.config.rebootMs = 1500;
    return options;
  }

  bool Listening(const uint8_t* ip) {
    SocketHandle socket = SocketOpen(true);
    const bool connected = SocketConnectWithin(socket, ip, sim().Config().tcpPort, 500) == 0;
    SocketClose(socket);
    return connected;
  }

  // Polls until the device's listener is in the wanted state, at most 10 s.
  bool WaitListening(const uint8_t* ip, bool wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (Listening(ip) == wanted) return true;
      SleepMs(50);
    }
    return false;
  }
};

TEST_F(LoopbackRestart, RebootAnswersThenGoesAwayForAWhile) {
  ASSERT_TRUE(Listening(TxIp()));
  // Taken before the command is sent, so the measured span covers the whole absence.
  const auto asked = Clock::now();
  ASSERT_EQ(TxReboot(TxIp()), 0);
  EXPECT_TRUE(WaitListening(TxIp(), false));
  EXPECT_TRUE(WaitListening(TxIp(), true));
  // Away for about the reboot time (wide margins).
  EXPECT_GT(Clock::now() - asked, std::chrono::milliseconds(1000));
  // Starts at 9 so that the 0 below can only come from the device.
  uint16_t group = 9;
  EXPECT_EQ(TxGetGroupId(TxIp(), &group), 0);
  EXPECT_EQ(group, 0);
  EXPECT_EQ(std::memcmp(sim().State(TxIndex()).record.deviceIp, TxIp(), 4), 0)
      << "DHCP on: same address";
}

TEST_F(LoopbackRestart, RebootWithStaticAddressComesBackThere) {
  const IpSetup setup{{127, 0, 1, 177}, {255, 255, 255, 0}, {127, 0, 1, 254}};
  // With DHCP off the reboot takes up the stored address; the test above, with DHCP on, expects
  // the old one.
  ASSERT_EQ(TxSetDhcp(TxIp(), 0), 0);
  ASSERT_EQ(TxSetIpSetup(TxIp(), &setup), 0);
  ASSERT_TRUE(Listening(TxIp())) << "the new address counts only after a reboot";
  ASSERT_EQ(TxReboot(TxIp()), 0);
  // No wait for the absence is needed here, since the device does not listen at the new address
  // before it has rebooted.
  ASSERT_TRUE(WaitListening(setup.address, true));
  EXPECT_FALSE(Listening(TxIp()));
  int dhcp = -1;
  EXPECT_EQ(TxGetDhcp(setup.address, &dhcp), 0);
  EXPECT_EQ(dhcp, 0);
  EXPECT_EQ(std::memcmp(sim().State(TxIndex()).record.deviceIp, setup.address, 4), 0);
}

TEST_F(LoopbackRestart, ChangedAddressMovesTheListener) {
  const uint8_t moved[4] = {127, 0, 1, 178};
  // The record is changed directly in the simulation, without a command or a reboot, and the
  // listener must follow it.
  sim().ModifyState(RxIndex(),
                    [&](sim::DeviceState& s) { std::memcpy(s.record.deviceIp, moved, 4); });
  ASSERT_TRUE(WaitListening(moved, true));
  EXPECT_FALSE(Listening(RxIp()));
  int lan = 0;
  EXPECT_EQ(RxGetLanStatus(moved, &lan), 0);
  EXPECT_EQ(lan, 1);
}

TEST_F(LoopbackRestart, FactoryResetRestoresTheStartingState) {
  uint8_t name[32] = "Renamed";
  // Both values differ from the starting ones, so finding group 0 and "RX-01" afterwards proves
  // the reset.
  ASSERT_EQ(RxSetGroupId(RxIp(), 77), 0);
  ASSERT_EQ(RxSetDeviceName(RxIp(), name), 0);
  ASSERT_EQ(RxFactoryReset(RxIp()), 0);
  ASSERT_TRUE(WaitListening(RxIp(), false));
  ASSERT_TRUE(WaitListening(RxIp(), true));
  uint16_t group = 1;
  uint8_t readName[32];
  ASSERT_EQ(RxGetGroupId(RxIp(), &group), 0);
  ASSERT_EQ(RxGetDeviceName(RxIp(), readName), 0);
  EXPECT_EQ(group, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(readName), "RX-01");
}

}  // namespace
}  // namespace zentrel::test
