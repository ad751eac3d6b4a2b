// The exchange among threads, at shutdown, without memory and at volume.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "link/socket_port.h"
#include "link_session.h"

namespace zentrel::test {
namespace {

using ExchangeSharing = LinkSession;

struct ThreadOutcome {
  int result = 99;
  Bytes payload;
};

void RunExchange(uint32_t code, uint8_t tag, ThreadOutcome* outcome) {
  uint8_t data[] = {tag};
  CommandSet tCommandSet{code, data, 1, 0};
  CommandSet tRecvCommandSet{};
  outcome->result = TxCommandExchange(kDevice.data(), &tCommandSet, &tRecvCommandSet, code + 1);
  if (tRecvCommandSet.data) {
    outcome->payload.assign(tRecvCommandSet.data, tRecvCommandSet.data + tRecvCommandSet.length);
    MemFree(tRecvCommandSet.data);
  }
}

// The second thread's request goes out only after the first has its answer.
TEST_F(ExchangeSharing, TwoThreadsAreSerialised) {
  peer_.SetEcho(true, 400);
  ThreadOutcome first;
  ThreadOutcome second;
  std::thread a(RunExchange, 10, 0xA1, &first);
  ASSERT_TRUE(peer_.WaitForRequests(1, 3000));
  std::thread b(RunExchange, 20, 0xB2, &second);
  a.join();
  b.join();
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.payload, Bytes{0xA1});
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.payload, Bytes{0xB2});
  const std::vector<PeerRequest> requests = peer_.Requests();
  const std::vector<PeerReplyRecord> replies = peer_.Replies();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_GE(replies.size(), 1u);
  EXPECT_EQ(requests[0].FrameCode(), 10u);
  EXPECT_EQ(requests[1].FrameCode(), 20u);
  EXPECT_GE(requests[1].receivedAt, replies[0].sentAt);
}

TEST_F(ExchangeSharing, NetworkCloseEndsAWaitingExchangePromptly) {
  ThreadOutcome outcome;
  std::thread waiting(RunExchange, 4, 0x01, &outcome);
  ASSERT_TRUE(peer_.WaitForRequests(1, 3000));
  SleepMs(300);
  const auto start = Clock::now();
  NetworkClose();
  const double closeSeconds = SecondsSince(start);
  waiting.join();
  const double exchangeSeconds = SecondsSince(start);
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_TRUE(outcome.payload.empty());
  // A silent device would hold the link for about 9.9 s.
  EXPECT_LT(closeSeconds, 3.0);
  EXPECT_LT(exchangeSeconds, 3.0);
}

// A worker whose work is given up (the page picked another device) ends its
// wait for a silent device within about a second, not after the 9.9 s
// window; the check belongs to its thread only.
TEST_F(ExchangeSharing, CancelCheckEndsAWaitingExchangeWithinAboutASecond) {
  std::atomic<bool> cancelled{false};
  ThreadOutcome outcome;
  std::thread worker([&] {
    SetExchangeCancelCheck([&cancelled] { return cancelled.load(); });
    RunExchange(4, 0x01, &outcome);
    SetExchangeCancelCheck({});
  });
  ASSERT_TRUE(peer_.WaitForRequests(1, 3000));
  SleepMs(300);
  const auto cancelledAt = Clock::now();
  cancelled.store(true);
  worker.join();
  const double endSeconds = SecondsSince(cancelledAt);
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_TRUE(outcome.payload.empty());
  // One read of at most a second and its pause; wide for a busy machine.
  EXPECT_LT(endSeconds, 4.0);

  // The flag still says "given up", but only to the worker's thread.
  peer_.SetEcho(true);
  ThreadOutcome other;
  RunExchange(20, 0xB2, &other);
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(other.payload, Bytes{0xB2});
}

TEST_F(ExchangeSharing, CancelledBeforehandSendsNothingAndClearingRestoresTheExchange) {
  peer_.SetEcho(true);
  SetExchangeCancelCheck([] { return true; });
  ThreadOutcome given;
  RunExchange(4, 0x01, &given);
  SetExchangeCancelCheck({});
  EXPECT_EQ(given.result, kResultNoAnswer);
  EXPECT_FALSE(peer_.WaitForRequests(1, 500));
  ThreadOutcome after;
  RunExchange(4, 0x02, &after);
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(after.payload, Bytes{0x02});
}

TEST_F(ExchangeSharing, NoMemoryForTheRequestFailsAtOnceWithoutSending) {
  peer_.SetEcho(true);
  const uint8_t data[] = {1};
  CommandSet tCommandSet{4, const_cast<uint8_t*>(data), 1, 0};
  CommandSet tRecvCommandSet{};
  testing::internal::CaptureStdout();
  MemFailAllocationsAfter(0);
  const int result = TxCommandExchange(kDevice.data(), &tCommandSet, &tRecvCommandSet, 5);
  MemFailAllocationsAfter(-1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, kResultNoAnswer);
  EXPECT_EQ(tRecvCommandSet.data, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(peer_.WaitForRequests(1, 500));
}

class ExchangeVolume : public LinkSession {
 protected:
  ExchangeVolume() { sink_ = LogSink::None; }
};

TEST_F(ExchangeVolume, AThousandExchangesLeaveNoDescriptorOpen) {
  peer_.SetEcho(true);
  ThreadOutcome warmUp;
  RunExchange(4, 0, &warmUp);
  ASSERT_EQ(warmUp.result, 0);
  ASSERT_TRUE(peer_.WaitForReplies(1, 3000));
  const int before = OpenDescriptorCount();
  int failures = 0;
  for (int i = 1; i <= 1000; ++i) {
    ThreadOutcome outcome;
    const auto tag = static_cast<uint8_t>(i);
    RunExchange(4, tag, &outcome);
    if (outcome.result != 0 || outcome.payload != Bytes{tag}) ++failures;
    if (failures > 5) break;
  }
  EXPECT_EQ(failures, 0);
  // The peer closes its side after the host has read; wait for the last.
  ASSERT_TRUE(peer_.WaitForReplies(1001, 5000));
  // The exchanges above ran either way; only the leak check needs a count.
  if (before < 0) GTEST_SKIP() << "this system keeps no count of open handles (wine reports none)";
  ASSERT_GT(before, 0);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace zentrel::test

namespace zentrel::test {
namespace {

// A scan that outlives the window must not go on broadcasting once the link
// is being torn down.
TEST_F(ExchangeSharing, NothingIsSentOnceTheLinkIsClosed) {
  NetworkClose();
  const uint8_t query[] = {0x74, 0x00, 0xFE, 0x00, 0x01, 0xFF, 0x00};
  DataWrite(kDevice.data(), 0, query, sizeof query);
  DataWrite(kDevice.data(), 1, query, sizeof query);
  EXPECT_FALSE(peer_.WaitForRequests(1, 500));
  EXPECT_TRUE(peer_.Requests().empty());
}

}  // namespace
}  // namespace zentrel::test
