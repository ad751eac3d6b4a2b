// What a transaction makes of each kind of answer, against a scripted device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/command_exchange.h"
#include "link/link_cause.h"
#include "link/link_utils.h"
#include "link_session.h"

namespace zentrel::test {
namespace {

constexpr uint32_t kRequestCode = 4;
constexpr uint32_t kExpectedCode = 5;
const Bytes kRequestData = {0x01, 0x02};

PeerReply From(const Ipv4Address& from, Bytes bytes, int delayMs = 0) {
  PeerReply reply;
  reply.bytes = std::move(bytes);
  reply.from = from;
  reply.delayMs = delayMs;
  return reply;
}

PeerReply Answer(uint32_t code, const Bytes& data, int delayMs = 0) {
  return From(kDevice, EncodeFrame(code, data), delayMs);
}

Bytes DamageHeaderSum(Bytes frame) {
  frame[5] ^= 0x01;
  return frame;
}

Bytes DamageDataSum(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

std::vector<PeerReply> ForeignFramesThenExpected(int foreign) {
  std::vector<PeerReply> replies;
  for (int i = 0; i < foreign; ++i) replies.push_back(Answer(7, {static_cast<uint8_t>(i)}));
  replies.push_back(Answer(kExpectedCode, {0x5E}));
  return replies;
}

struct OutcomeCase {
  const char* name;
  std::function<std::vector<PeerReply>()> script;
  int result;
  Bytes payload;  // of the accepted answer
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

std::vector<OutcomeCase> OutcomeCases() {
  return {
      {"ExpectedCode",
       [] {
         return std::vector{Answer(kExpectedCode, {0xAA, 0xBB})};
       },
       0,
       {0xAA, 0xBB}},
      {"ExpectedCodeWithFirstByteFF",
       [] {
         return std::vector{Answer(kExpectedCode, {0xFF, 0x01})};
       },
       0,
       {0xFF, 0x01}},
      {"ExpectedCodeNoPayload", [] { return std::vector{Answer(kExpectedCode, {})}; }, 0, {}},
      // A late answer to an earlier transaction comes first.
      {"OtherCodeThenExpected",
       [] {
         return std::vector{Answer(7, {0x11}), Answer(kExpectedCode, {0x22}, 200)};
       },
       0,
       {0x22}},
      {"HeaderDamaged",
       [] {
         return std::vector{From(kDevice, DamageHeaderSum(EncodeFrame(kExpectedCode, {0xAA})))};
       },
       kResultDamaged,
       {}},
      {"AnswerFFFD", [] { return std::vector{Answer(0xFFFD, {0xAA})}; }, kResultNoAnswer, {}},
      {"AnswerFFFE", [] { return std::vector{Answer(0xFFFE, {0xAA})}; }, kResultRefused, {}},
      {"AnswerFFFF", [] { return std::vector{Answer(0xFFFF, {0xAA})}; }, kResultDamaged, {}},
      {"PayloadDamagedThenExpected",
       [] {
         return std::vector{From(kDevice, DamageDataSum(EncodeFrame(kExpectedCode, {0xAA}))),
                            Answer(kExpectedCode, {0xBB}, 200)};
       },
       0,
       {0xBB}},
      {"LengthZeroThenExpected",
       [] {
         return std::vector{From(kDevice, {0x74, 0x00, 0x05, 0x00, 0x00, 0x05}),
                            Answer(kExpectedCode, {0xCC}, 200)};
       },
       0,
       {0xCC}},
      // A frame does not span connections: the half on the first one goes
      // with it, and the next whole answer completes the transaction.
      {"FrameCutByItsConnectionIsDropped",
       [] {
         const Bytes frame = EncodeFrame(kExpectedCode, {1, 2, 3, 4});
         return std::vector{From(kDevice, Bytes(frame.begin(), frame.begin() + 5)),
                            From(kDevice, Bytes(frame.begin() + 5, frame.end()), 200),
                            Answer(kExpectedCode, {0x77}, 200)};
       },
       0,
       {0x77}},
      // Small embedded stacks send the header and the payload as two
      // segments; the connection is read until its frame is complete.
      {"AnswerInTwoSegments",
       [] {
         PeerReply reply = Answer(kExpectedCode, {1, 2, 3, 4});
         reply.pauseAfterBytes = 6;
         reply.pauseMs = 50;
         return std::vector{reply};
       },
       0,
       {1, 2, 3, 4}},
      {"AnswerInTwoSegmentsSlowerThanARead",
       [] {
         PeerReply reply = Answer(kExpectedCode, {5, 6});
         reply.pauseAfterBytes = 3;
         reply.pauseMs = 1500;
         return std::vector{reply};
       },
       0,
       {5, 6}},
      // Every frame of a connection is decoded: a late answer to an earlier
      // transaction and the right one, sent together.
      {"ForeignFrameThenExpectedInOneConnection",
       [] {
         Bytes both = EncodeFrame(7, {0x01});
         const Bytes expected = EncodeFrame(kExpectedCode, {0xAA});
         both.insert(both.end(), expected.begin(), expected.end());
         return std::vector{From(kDevice, both), Answer(kExpectedCode, {0xBB}, 300)};
       },
       0,
       {0xAA}},
      {"ForeignFrameThenExpectedSplitInOneConnection",
       [] {
         Bytes both = EncodeFrame(7, {0x01});
         const Bytes expected = EncodeFrame(kExpectedCode, {0xAB, 0xCD});
         both.insert(both.end(), expected.begin(), expected.end());
         PeerReply reply = From(kDevice, both);
         reply.pauseAfterBytes = 10;  // inside the second frame's header
         reply.pauseMs = 200;
         return std::vector{reply};
       },
       0,
       {0xAB, 0xCD}},
      {"StrangerAnswerThenDeviceAnswer",
       [] {
         return std::vector{From(kStranger, EncodeFrame(kExpectedCode, {0xAA})),
                            Answer(kExpectedCode, {0xBB}, 300)};
       },
       0,
       {0xBB}},
      // Strangers are closed unread and cost the transaction no read.
      {"FortyStrangersThenDeviceAnswer",
       [] {
         std::vector<PeerReply> replies;
         for (int i = 0; i < 40; ++i)
           replies.push_back(From(kStranger, EncodeFrame(kExpectedCode, {0xAA})));
         replies.push_back(Answer(kExpectedCode, {0xBC}));
         return replies;
       },
       0,
       {0xBC}},
      {"FifteenForeignFramesThenExpected", [] { return ForeignFramesThenExpected(15); }, 0, {0x5E}},
      {"SixteenForeignFramesEndTheTransaction",
       [] { return ForeignFramesThenExpected(16); },
       kResultNoAnswer,
       {}},
  };
}

class ExchangeOutcome : public LinkSession, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ExchangeOutcome, MatchesTheAnswer) {
  const OutcomeCase& c = GetParam();
  const std::vector<PeerReply> script = c.script();
  peer_.Script(script);

  CommandSet tCommandSet{kRequestCode, const_cast<uint8_t*>(kRequestData.data()),
                         static_cast<int32_t>(kRequestData.size()), 0};
  // Whatever the record held is dropped, never freed.
  uint8_t callerBlock[3] = {9, 9, 9};
  CommandSet tRecvCommandSet{kExpectedCode, callerBlock, 3, 9};
  testing::internal::CaptureStdout();
  const int result =
      TxCommandExchange(kDevice.data(), &tCommandSet, &tRecvCommandSet, kExpectedCode);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, c.result);
  // Beside the result, why it had no answer: the request went out here.
  EXPECT_EQ(LastLinkCause(), c.result == kResultNoAnswer ? LinkCause::NoAnswer : LinkCause::None);
  if (c.result == 0) {
    EXPECT_EQ(tRecvCommandSet.code, kExpectedCode);
    EXPECT_EQ(tRecvCommandSet.status, kDecodeOk);
    ASSERT_EQ(tRecvCommandSet.length, static_cast<int32_t>(c.payload.size()));
    ASSERT_NE(tRecvCommandSet.data, nullptr);
    EXPECT_EQ(Bytes(tRecvCommandSet.data, tRecvCommandSet.data + tRecvCommandSet.length),
              c.payload);
    MemFree(tRecvCommandSet.data);
    EXPECT_EQ(CountOf(out, "command result: "), 0) << out;
  } else {
    EXPECT_EQ(tRecvCommandSet.data, nullptr);
    EXPECT_EQ(tRecvCommandSet.length, 0);
    EXPECT_EQ(CountOf(out, "command result: "), 1) << out;
    EXPECT_EQ(CountOf(out, "command result: " + std::to_string(c.result) + "\n"), 1) << out;
  }
  EXPECT_EQ(callerBlock[0], 9);

  const std::vector<PeerRequest> requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Frame(), EncodeFrame(kRequestCode, kRequestData));
  const Ipv4Address replyAddress = requests[0].ReplyAddress();
  EXPECT_EQ(Bytes(replyAddress.data(), replyAddress.data() + 4),
            Bytes(kHost.data(), kHost.data() + 4));
  EXPECT_EQ(requests[0].ReplyPort(), LinkHostTcpPort());
  EXPECT_EQ(DecoderChannelState(kTcpChannel).state, HuntStart);
  // Every scripted answer did reach the host's listener.
  ASSERT_TRUE(peer_.WaitForReplies(script.size(), 5000));
  for (const PeerReplyRecord& record : peer_.Replies()) EXPECT_TRUE(record.connected);
}

// Nothing listens at the address: the connection is refused at once, and
// the cause says so, unlike a device that takes the request and stays silent.
class ExchangeCause : public LinkSession {};

TEST_F(ExchangeCause, ARefusedConnectionIsNotedAsRefused) {
  NoteLinkCause(LinkCause::None);
  const Ipv4Address nobody = MakeIpv4(127, 0, 9, 9);
  CommandSet tCommandSet{kRequestCode, const_cast<uint8_t*>(kRequestData.data()),
                         static_cast<int32_t>(kRequestData.size()), 0};
  CommandSet tRecvCommandSet{};
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  const int result =
      TxCommandExchange(nobody.data(), &tCommandSet, &tRecvCommandSet, kExpectedCode);
  const double seconds = SecondsSince(start);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, kResultNoAnswer);
  EXPECT_EQ(LastLinkCause(), LinkCause::Refused);
  EXPECT_LT(seconds, 5.0);  // no answer window was waited out
  // Each thread has its own cause.
  LinkCause other = LinkCause::None;
  std::thread([&] { other = LastLinkCause(); }).join();
  EXPECT_EQ(other, LinkCause::None);
}

INSTANTIATE_TEST_SUITE_P(Exchange, ExchangeOutcome, ::testing::ValuesIn(OutcomeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrel::test
