/*
 * Checks the frame encoder and decoder against known bytes, without opening a socket. The encode
 * table compares whole frames; the decode table feeds CommandDecode one piece at a time and checks
 * after each call what was returned, how many bytes were taken and which state the channel is left
 * in. Decoder progress is kept per channel outside the tests and outlasts them, so each decoder
 * test begins with DecoderInit. A good frame hands its data block to the caller, who must release
 * it with MemFree. Allocation failures are provoked through MemFailAllocationsAfter, which has to
 * be switched off again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/frame_codec.h"
#include "link/link_utils.h"
#include "link/transport.h"
#include "support/scripted_peer.h"

namespace zentrel {
namespace {

using test::Bytes;
using test::EncodeFrame;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The range is half-open: Slice(kFrame22, 0, 4) and Slice(kFrame22, 4, 9) together give the nine
// bytes once each.
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// --- Encoder ---------------------------------------------------------------

struct EncodeCase {
  const char* name;
  uint32_t code;
  Bytes data;
  // Start byte 0x74, code and length with the high byte first, header sum, data, data sum. The
  // length counts the data plus its sum, and the header sum leaves out the start byte: code 21
  // with one data byte has length 2 and header sum 0x00 + 0x15 + 0x00 + 0x02 = 0x17.
  Bytes frame;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case is shown as raw object bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, GivesTheFrameBytes) {
  const EncodeCase& c = GetParam();
  // An empty vector may give any pointer from data(), so the case without data passes a definite
  // null.
  CommandSet command{c.code, c.data.empty() ? nullptr : const_cast<uint8_t*>(c.data.data()),
                     static_cast<int32_t>(c.data.size()), 0};
  CommandStream stream{};
  ASSERT_EQ(CommandEncode(&command, &stream), 0);
  ASSERT_EQ(stream.length, static_cast<int>(c.data.size()) + kFrameOverhead);
  EXPECT_EQ(Bytes(stream.buffer, stream.buffer + stream.length), c.frame);
  CommandStreamFree(&stream);
  EXPECT_EQ(stream.buffer, nullptr);
  EXPECT_EQ(stream.length, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FrameCodec, EncodeTable,
    ::testing::Values(
        EncodeCase{
            "Code21OneZeroByte", 21, {0x00}, {0x74, 0x00, 0x15, 0x00, 0x02, 0x17, 0x00, 0x00}},
        EncodeCase{
            "GroupId1234", 5, {0x04, 0xD2}, {0x74, 0x00, 0x05, 0x00, 0x03, 0x08, 0x04, 0xD2, 0xD6}},
        EncodeCase{"NoDataSumIsZero", 254, {}, {0x74, 0x00, 0xFE, 0x00, 0x01, 0xFF, 0x00}},
        // Both sums wrap modulo 256 and the code's high byte is carried.
        EncodeCase{"SumsWrap",
                   0x12F4,
                   {0xFF, 0xFF, 0x02},
                   {0x74, 0x12, 0xF4, 0x00, 0x04, 0x0A, 0xFF, 0xFF, 0x02, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameCodec, EncodeWithoutMemoryLeavesTheStreamUntouched) {
  const uint8_t data[] = {1, 2, 3};
  CommandSet command{9, const_cast<uint8_t*>(data), 3, 0};
  // A recognisable address and length, so that even a failed call that merely cleared the stream
  // would be noticed.
  uint8_t marker = 0;
  CommandStream stream{&marker, 42};
  // With 0 the very next allocation fails; -1 lifts the limit. Left in place it would also fail
  // allocations made after this test.
  MemFailAllocationsAfter(0);
  const int result = CommandEncode(&command, &stream);
  MemFailAllocationsAfter(-1);
  // The encoder reports failure as 1 and success as 0, whereas CommandDecode returns 1 when a
  // frame has ended.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(stream.buffer, &marker);
  EXPECT_EQ(stream.length, 42);
}

// --- Decoder ---------------------------------------------------------------

constexpr uint32_t kCallerCode = 0xABCD;  // what the caller left in the record

// One call of CommandDecode and what it must give.
struct DecodeStep {
  Bytes input;
  // Time since the previous input, in the unit of the limit given to DecoderInit. The limit itself
  // already counts as stale: 5000 drops a partial frame, 4999 keeps it.
  int elapsed;
  // 1 when a frame ended, whether good or damaged; 0 when the input ran out first.
  int returns;
  // Includes bytes skipped while hunting. It can be less than the input, because a call stops at
  // the end of a frame.
  int consumed;
  uint32_t code;   // result code after the call (kCallerCode: left alone)
  uint8_t status;  // checked only when the call returns 1
  Bytes block;     // data block with its trailing sum; empty: no block
  // A partial frame leaves ReadHeader or ReadBody behind; any ended frame, even a damaged one,
  // must lead back to HuntStart.
  int stateAfter;
  bool restOfPrevious = false;  // input is what the previous step left unconsumed
};

struct DecodeCase {
  const char* name;
  std::vector<DecodeStep> steps;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Code 0x16 and length 3, for two data bytes and their sum: the header sum is 0x16 + 0x03 = 0x19
// and the data sum 0x00 + 0x01 = 0x01.
const Bytes kFrame22 = {0x74, 0x00, 0x16, 0x00, 0x03, 0x19, 0x00, 0x01, 0x01};
const Bytes kFrame23 = {0x74, 0x00, 0x17, 0x00, 0x02, 0x19, 0x07, 0x07};

std::vector<DecodeCase> DecodeCases() {
  const Bytes magic = {'I', 'P', 'T', 'V', '_', 'C', 'M', 'D'};
  // Only the header sum is off, 0x18 in place of 0x19, so the fault must be found after six bytes,
  // before any body is read.
  Bytes badHeader = kFrame22;
  badHeader[5] = 0x18;
  // Here the header is valid and only the trailing sum is wrong, so all nine bytes are consumed
  // before the fault shows.
  Bytes badData = kFrame22;
  badData[8] = 0x02;
  const Bytes block22 = {0x00, 0x01, 0x01};
  // In WrongHeaderSum two stray bytes and a six-byte header make 8 consumed out of 11. The next
  // step gets the remaining three, which hold no 0x74 and are all skipped. TwoFramesInOneBuffer
  // likewise consumes 9 of 17 and leaves 8 for the second step.
  return {
      {"WholeFrame", {{kFrame22, 0, 1, 9, 22, kDecodeOk, block22, HuntStart}}},
      {"SplitFourThenFive",
       {{Slice(kFrame22, 0, 4), 0, 0, 4, kCallerCode, 0, {}, ReadHeader},
        {Slice(kFrame22, 4, 9), 0, 1, 5, 22, kDecodeOk, block22, HuntStart}}},
      {"SplitInsideBody",
       {{Slice(kFrame22, 0, 7), 0, 0, 7, kCallerCode, 0, {}, ReadBody},
        {Slice(kFrame22, 7, 9), 0, 1, 2, 22, kDecodeOk, block22, HuntStart}}},
      // "IPTV_CMD" holds an upper-case T (0x54), not a start byte.
      {"SkipsBytesBeforeStart",
       {{Concat(magic, kFrame22), 0, 1, 17, 22, kDecodeOk, block22, HuntStart}}},
      {"WrongHeaderSum",
       {{Concat({0x01, 0x02}, badHeader),
         0,
         1,
         8,
         kCodeHeaderDamaged,
         kDecodeHeaderDamaged,
         {},
         HuntStart},
        // The rest of that frame is hunted through, not taken for a body.
        {{}, 0, 0, 3, kCallerCode, 0, {}, HuntStart, true}}},
      {"LengthZero",
       {{{0x74, 0x00, 0x16, 0x00, 0x00, 0x16},
         0,
         1,
         6,
         kCallerCode,
         kDecodeNoBody,
         {},
         HuntStart}}},
      {"LengthOneNoData",
       {{{0x74, 0x00, 0x16, 0x00, 0x01, 0x17, 0x00}, 0, 1, 7, 22, kDecodeOk, {0x00}, HuntStart}}},
      {"LengthOneNonZeroSum",
       {{{0x74, 0x00, 0x16, 0x00, 0x01, 0x17, 0x05},
         0,
         1,
         7,
         kCallerCode,
         kDecodeDataDamaged,
         {},
         HuntStart}}},
      {"WrongDataSumThenGoodFrame",
       {{badData, 0, 1, 9, kCallerCode, kDecodeDataDamaged, {}, HuntStart},
        {kFrame22, 0, 1, 9, 22, kDecodeOk, block22, HuntStart}}},
      {"TwoFramesInOneBuffer",
       {{Concat(kFrame22, kFrame23), 0, 1, 9, 22, kDecodeOk, block22, HuntStart},
        {{}, 0, 1, 8, 23, kDecodeOk, {0x07, 0x07}, HuntStart, true}}},
      {"StaleLimitDropsPartialFrame",
       {{Slice(kFrame22, 0, 7), 0, 0, 7, kCallerCode, 0, {}, ReadBody},
        {kFrame23, 5000, 1, 8, 23, kDecodeOk, {0x07, 0x07}, HuntStart}}},
      {"BelowStaleLimitKeepsPartialFrame",
       {{Slice(kFrame22, 0, 7), 0, 0, 7, kCallerCode, 0, {}, ReadBody},
        {Slice(kFrame22, 7, 9), 4999, 1, 2, 22, kDecodeOk, block22, HuntStart}}},
      {"EmptyInput", {{{}, 0, 0, 0, kCallerCode, 0, {}, HuntStart}}},
  };
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheFrames) {
  DecoderInit(5000);
  Bytes previous;
  int previousConsumed = 0;
  int index = 0;
  for (const DecodeStep& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    // A continued step is fed exactly what the last call did not consume, as a caller looping over
    // one read buffer would do.
    Bytes input = step.restOfPrevious
                      ? Slice(previous, static_cast<size_t>(previousConsumed), previous.size())
                      : step.input;
    // Length and status start at odd values, so the checks below can tell a record left alone from
    // one that was filled with zeros.
    CommandSet result{kCallerCode, nullptr, -7, 0xEE};
    int consumed = -1;
    const int returned = CommandDecode(kTcpChannel, input.data(), static_cast<int>(input.size()),
                                       step.elapsed, &result, &consumed);
    EXPECT_EQ(returned, step.returns);
    EXPECT_EQ(consumed, step.consumed);
    EXPECT_EQ(result.code, step.code);
    if (returned == 1) {
      EXPECT_EQ(result.status, step.status);
      if (step.block.empty()) {
        EXPECT_EQ(result.data, nullptr);
        EXPECT_EQ(result.length, 0);
      } else {
        // The length leaves out the trailing sum although the block holds it. A frame without data
        // therefore has length 0 and still a block of one byte to release.
        EXPECT_EQ(result.length, static_cast<int32_t>(step.block.size()) - 1);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(result.data, nullptr);
        EXPECT_EQ(Bytes(result.data, result.data + step.block.size()), step.block);
        MemFree(result.data);
      }
    } else {
      // The record is written only when a frame ends.
      EXPECT_EQ(result.data, nullptr);
      EXPECT_EQ(result.length, -7);
      EXPECT_EQ(result.status, 0xEE);
    }
    EXPECT_EQ(DecoderChannelState(kTcpChannel).state, step.stateAfter);
    previous = input;
    previousConsumed = consumed;
  }
}

INSTANTIATE_TEST_SUITE_P(FrameCodec, DecodeTable, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole UDP frame is decoded between the two halves of a TCP frame; progress shared between the
// channels would spoil one or both.
TEST(FrameCodec, ChannelsKeepTheirOwnProgress) {
  DecoderInit(5000);
  CommandSet result{};
  int consumed = 0;
  ASSERT_EQ(CommandDecode(kTcpChannel, kFrame22.data(), 4, 0, &result, &consumed), 0);
  ASSERT_EQ(CommandDecode(kUdpChannel, kFrame23.data(), 8, 0, &result, &consumed), 1);
  EXPECT_EQ(result.code, 23u);
  MemFree(result.data);
  // Drops the pointer just freed, so the record does not carry it into the next call.
  result = CommandSet{};
  ASSERT_EQ(CommandDecode(kTcpChannel, kFrame22.data() + 4, 5, 0, &result, &consumed), 1);
  EXPECT_EQ(result.code, 22u);
  MemFree(result.data);
}

TEST(FrameCodec, NoMemoryForTheBodyGivesStatusOneAndSkipsTheRest) {
  DecoderInit(5000);
  CommandSet result{kCallerCode, nullptr, 0, 0};
  int consumed = 0;
  MemFailAllocationsAfter(0);
  const int returned = CommandDecode(kTcpChannel, kFrame22.data(), 9, 0, &result, &consumed);
  MemFailAllocationsAfter(-1);
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(result.status, kDecodeNoBody);
  EXPECT_EQ(result.code, kCallerCode);
  EXPECT_EQ(result.data, nullptr);
  // Just the header: the body is never entered, and its three bytes stay with the caller.
  EXPECT_EQ(consumed, 6);
  // The body bytes left over are hunted through.
  EXPECT_EQ(CommandDecode(kTcpChannel, kFrame22.data() + 6, 3, 0, &result, &consumed), 0);
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(DecoderChannelState(kTcpChannel).state, HuntStart);
}

TEST(FrameCodec, ResetAndInitDropAPartialBody) {
  DecoderInit(5000);
  CommandSet result{};
  int consumed = 0;
  ASSERT_EQ(CommandDecode(kTcpChannel, kFrame22.data(), 7, 0, &result, &consumed), 0);
  ASSERT_NE(DecoderChannelState(kTcpChannel).body, nullptr);
  DecoderReset(kTcpChannel);
  EXPECT_EQ(DecoderChannelState(kTcpChannel).state, HuntStart);
  EXPECT_EQ(DecoderChannelState(kTcpChannel).body, nullptr);
  // A reset drops the progress but keeps the configured limit; only DecoderInit changes that.
  EXPECT_EQ(DecoderChannelState(kTcpChannel).staleLimit, 5000);

  // The partial body is now on the other channel, so the loop below shows that DecoderInit clears
  // both channels and not just the first.
  ASSERT_EQ(CommandDecode(kUdpChannel, kFrame22.data(), 7, 0, &result, &consumed), 0);
  DecoderInit(300);
  for (int channel : {kTcpChannel, kUdpChannel}) {
    EXPECT_EQ(DecoderChannelState(channel).state, HuntStart);
    EXPECT_EQ(DecoderChannelState(channel).body, nullptr);
    EXPECT_EQ(DecoderChannelState(channel).staleLimit, 300);
  }
}

// The largest frame the transport can carry, fed in reads of 1500 bytes as
// the exchange does.
TEST(FrameCodec, LargestSendableFrameRoundTripsInReadSizedPieces) {
  Bytes data(static_cast<size_t>(kMaxFrameToSend - kFrameOverhead), 0);
  // Since 7 is odd, the values run through all 256 bytes, 0x74 among them: a start byte inside the
  // body must not begin a new frame.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const Bytes frame = EncodeFrame(0x0125, data);
  ASSERT_EQ(frame.size(), 8986u);
  DecoderInit(5000);
  CommandSet result{};
  int returned = 0;
  size_t at = 0;
  while (at < frame.size()) {
    // 8986 bytes make five pieces of 1500 and a last one of 1486, so only the sixth call can end
    // the frame.
    const int piece = static_cast<int>(std::min<size_t>(1500, frame.size() - at));
    int consumed = 0;
    returned = CommandDecode(kTcpChannel, frame.data() + at, piece, 0, &result, &consumed);
    // Advances by what the decoder took, not by the piece offered, so bytes it left would be
    // offered again.
    at += static_cast<size_t>(consumed);
    if (returned == 1) break;
  }
  ASSERT_EQ(returned, 1);
  EXPECT_EQ(at, frame.size());
  EXPECT_EQ(result.code, 0x0125u);
  EXPECT_EQ(result.status, kDecodeOk);
  ASSERT_EQ(result.length, static_cast<int32_t>(data.size()));
  EXPECT_EQ(Bytes(result.data, result.data + result.length), data);
  MemFree(result.data);
}

}  // namespace
}  // namespace zentrel
