// Transactions against peers that misbehave on purpose: strangers flooding
// the answer port, a device trickling junk, a request that cannot be
// delivered.  Each must end with its result within a bound, and no stranger
// may cost the device's answer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "link/socket_port.h"
#include "link_session.h"
#include "support/stranger_flood.h"

namespace zentrel::test {
namespace {

struct Outcome {
  int result = 99;
  double seconds = 0;
  std::string out;
  Bytes payload;
};

Outcome Exchange(const Ipv4Address& device, uint8_t tag) {
  uint8_t data[] = {tag};
  CommandSet tCommandSet{4, data, 1, 0};
  CommandSet tRecvCommandSet{};
  Outcome outcome;
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  outcome.result = TxCommandExchange(device.data(), &tCommandSet, &tRecvCommandSet, 5);
  outcome.seconds = SecondsSince(start);
  outcome.out = testing::internal::GetCapturedStdout();
  if (tRecvCommandSet.data) {
    outcome.payload.assign(tRecvCommandSet.data, tRecvCommandSet.data + tRecvCommandSet.length);
    MemFree(tRecvCommandSet.data);
  }
  return outcome;
}

// Connects from the device's address to the host's answer port and sends a
// junk byte (never a start byte) every periodMs for totalMs.
class JunkTrickle {
 public:
  JunkTrickle(uint16_t hostPort, int periodMs, int totalMs) {
    thread_ = std::thread([=, this] {
      SocketHandle socket = SocketOpen(true);
      const uint8_t host[4] = {127, 0, 0, 1};
      if (SocketBind(socket, kDevice.data(), 0) == 0 &&
          SocketConnectWithin(socket, host, hostPort, 1000) == 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(totalMs);
        const uint8_t junk = 0x55;
        while (!stop_.load() && Clock::now() < end) {
          if (SocketSend(socket, &junk, 1) != 1) break;
          SleepMs(periodMs);
        }
      }
      SocketClose(socket);
    });
  }
  ~JunkTrickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using HostilePeer = LinkSession;

// Strangers keep connections open to the answer port, ten a second, for
// several seconds: every transaction still gets its answer at once.
TEST_F(HostilePeer, StrangerFloodCostsNoTransactionItsAnswer) {
  peer_.SetEcho(true, 20);
  StrangerFloodOptions options;
  options.hostPort = LinkHostTcpPort();
  options.sendFrame = true;
  StrangerFlood flood(options);
  const auto floodEnd = Clock::now() + std::chrono::seconds(4);
  int transactions = 0;
  while (Clock::now() < floodEnd) {
    const uint8_t tag = static_cast<uint8_t>(transactions++);
    const Outcome outcome = Exchange(kDevice, tag);
    ASSERT_EQ(outcome.result, 0) << outcome.out;
    EXPECT_EQ(outcome.payload, Bytes{tag});
    EXPECT_LT(outcome.seconds, 3.0);
    EXPECT_EQ(CountOf(outcome.out, "Select timeout"), 0) << outcome.out;
    SleepMs(150);
  }
  flood.Stop();
  EXPECT_GT(flood.Connections(), 20);
  EXPECT_GT(transactions, 5);
}

// A request that cannot be delivered ends its transaction at once, with the
// link's lines.
TEST_F(HostilePeer, RefusedConnectionFailsAtOnce) {
  const Ipv4Address nobody = MakeIpv4(127, 0, 1, 77);  // nothing listens there
  const Outcome outcome = Exchange(nobody, 1);
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_TRUE(outcome.payload.empty());
  EXPECT_EQ(outcome.out, "connect error\ncommand result: -1\n");
  EXPECT_LT(outcome.seconds, 3.0);
}

// Junk on the device's own connection that never makes a frame: the answer
// window is a deadline, not a count of reads the trickle keeps resetting.
TEST_F(HostilePeer, JunkTrickleOnTheAnswerConnectionEndsWithTheWindow) {
  std::unique_ptr<JunkTrickle> trickle;
  std::thread starter([&] {
    if (peer_.WaitForRequests(1, 3000))
      trickle = std::make_unique<JunkTrickle>(LinkHostTcpPort(), 400, 16000);
  });
  const Outcome outcome = Exchange(kDevice, 2);
  starter.join();
  trickle.reset();
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_EQ(CountOf(outcome.out, "command result: -1\n"), 1) << outcome.out;
  EXPECT_GE(outcome.seconds, 9.0);
  EXPECT_LT(outcome.seconds, 13.0);
}

}  // namespace
}  // namespace zentrel::test
