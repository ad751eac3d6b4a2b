// The read window of a transaction: these cases wait out the protocol's
// one-second reads and take ten to twenty seconds each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "link_session.h"

namespace zentrel::test {
namespace {

struct Outcome {
  int result;
  double seconds;
  std::string out;
  CommandSet answer;
};

using ExchangeWindow = LinkSession;

Outcome Exchange() {
  const uint8_t data[] = {0x01};
  CommandSet tCommandSet{4, const_cast<uint8_t*>(data), 1, 0};
  Outcome outcome{};
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  outcome.result = RxCommandExchange(kDevice.data(), &tCommandSet, &outcome.answer, 5);
  outcome.seconds = SecondsSince(start);
  outcome.out = testing::internal::GetCapturedStdout();
  return outcome;
}

PeerReply AnswerAfter(int delayMs, uint32_t code = 5) {
  PeerReply reply;
  reply.bytes = EncodeFrame(code, {0x42});
  reply.from = kDevice;
  reply.delayMs = delayMs;
  return reply;
}

// Nine reads of a second and nine pauses; an answer after them is not read.
TEST_F(ExchangeWindow, NoAnswerWithinNineReadsGivesMinusOne) {
  peer_.Script({AnswerAfter(10600)});
  const Outcome outcome = Exchange();
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_EQ(outcome.answer.data, nullptr);
  EXPECT_EQ(CountOf(outcome.out, "Select timeout\n"), 9) << outcome.out;
  EXPECT_EQ(CountOf(outcome.out, "command result: -1\n"), 1) << outcome.out;
  EXPECT_GE(outcome.seconds, 9.0);
  EXPECT_LT(outcome.seconds, 14.0);
}

TEST_F(ExchangeWindow, AnswerDuringTheNinthReadIsAccepted) {
  peer_.Script({AnswerAfter(9200)});
  const Outcome outcome = Exchange();
  ASSERT_EQ(outcome.result, 0) << outcome.out;
  ASSERT_EQ(outcome.answer.length, 1);
  EXPECT_EQ(outcome.answer.data[0], 0x42);
  MemFree(outcome.answer.data);
  EXPECT_EQ(CountOf(outcome.out, "Select timeout\n"), 8) << outcome.out;
  EXPECT_EQ(CountOf(outcome.out, "command result: "), 0) << outcome.out;
}

// The damaged frame ends the first read window; a fresh one of nine silent
// reads follows.
TEST_F(ExchangeWindow, PayloadDamagedAnswerThenNothingGivesMinusOne) {
  PeerReply damaged = AnswerAfter(0);
  damaged.bytes.back() ^= 0x01;
  peer_.Script({damaged});
  const Outcome outcome = Exchange();
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_EQ(outcome.answer.data, nullptr);
  EXPECT_EQ(CountOf(outcome.out, "Select timeout\n"), 9) << outcome.out;
  EXPECT_EQ(CountOf(outcome.out, "command result: -1\n"), 1) << outcome.out;
}

// A frame cut off at the end of the window must not prefix the next answer.
TEST_F(ExchangeWindow, PartialAnswerIsDroppedWhenTheWindowEnds) {
  PeerReply partial = AnswerAfter(0);
  partial.bytes.resize(5);
  peer_.Script({partial});
  const Outcome first = Exchange();
  EXPECT_EQ(first.result, kResultNoAnswer);
  // The window is a time: the read that brought the five bytes did not use
  // up one of its silent seconds.
  EXPECT_EQ(CountOf(first.out, "Select timeout\n"), 9) << first.out;
  EXPECT_GE(first.seconds, 9.0);
  EXPECT_LT(first.seconds, 14.0);
  EXPECT_EQ(DecoderChannelState(kTcpChannel).state, HuntStart);
  EXPECT_EQ(DecoderChannelState(kTcpChannel).body, nullptr);

  peer_.Script({AnswerAfter(0)});
  const Outcome second = Exchange();
  ASSERT_EQ(second.result, 0) << second.out;
  ASSERT_EQ(second.answer.length, 1);
  EXPECT_EQ(second.answer.data[0], 0x42);
  MemFree(second.answer.data);
}

// Foreign frames trickling in slower than the count bound can catch: the
// time bound ends the transaction.
TEST_F(ExchangeWindow, ForeignFramesForTwentySecondsEndTheTransaction) {
  std::vector<PeerReply> replies;
  for (int i = 0; i < 20; ++i) replies.push_back(AnswerAfter(1700, 7));
  replies.push_back(AnswerAfter(100));
  peer_.Script(replies);
  const Outcome outcome = Exchange();
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_EQ(outcome.answer.data, nullptr);
  EXPECT_EQ(CountOf(outcome.out, "command result: -1\n"), 1) << outcome.out;
  // The count bound would need 16 frames, 27 s at this pace.
  EXPECT_GE(outcome.seconds, kMaxTransactionMilliseconds / 1000.0 - 0.5);
  EXPECT_LT(outcome.seconds, 26.0);
}

}  // namespace
}  // namespace zentrel::test
