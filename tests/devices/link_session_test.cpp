// The link session brings up everything a command or a scan needs and takes
// it down once.
#include <gtest/gtest.h>

#include "commands/common_commands.h"
#include "devices/link_session.h"
#include "discovery/device_registry.h"
#include "link/transport.h"
#include "sim/simulator.h"

namespace zentrel {
namespace {

TEST(LinkSession, OpensListenersCommandsWorkAndCloseTwiceIsHarmless) {
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  sim::Simulator simulator(config);
  const uint8_t address[4] = {127, 0, 1, 1};
  simulator.AddDevice(sim::MakeTransmitter("TX-01", address));
  ASSERT_TRUE(simulator.Start());

  {
    LinkSession session(
        LoopbackLinkConfig(simulator.Config().tcpPort, simulator.Config().udpPort, LogSink::None));
    EXPECT_TRUE(session.IsOpen());
    EXPECT_TRUE(LinkSession::Listening(true));
    EXPECT_TRUE(LinkSession::Listening(false));
    int lan = 0;
    EXPECT_EQ(TxGetLanStatus(address, &lan), 0);
    EXPECT_EQ(lan, 1);
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_FALSE(LinkSession::Listening(true));
    session.Close();

    // Open again on the same object, as a program that restarts its link.
    session.Open(
        LoopbackLinkConfig(simulator.Config().tcpPort, simulator.Config().udpPort, LogSink::None));
    EXPECT_TRUE(LinkSession::Listening(true));
  }  // the destructor closes
  EXPECT_FALSE(LinkSession::Listening(true));
  LinkConfigure(LinkConfig{});
  simulator.Stop();
}

}  // namespace
}  // namespace zentrel
