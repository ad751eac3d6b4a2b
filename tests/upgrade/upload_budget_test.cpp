// The upload procedure's attempt and failure budgets, chunk layout and
// verdict handling, against a scripted peer.  Failed exchanges are answers
// with the device's refusal code 0xFFFE, which fail at once, so the budgets
// can be walked without the protocol's ten-second silences.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "commands/common_commands.h"
#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "support/peer_link_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {
namespace {

using test::Bytes;
using test::PeerReply;

constexpr uint32_t kChunkReply = 38;
constexpr uint32_t kStatusReply = 40;

Bytes Image(size_t size) {
  Bytes image(size);
  // The i / 251 term breaks the 256-byte period of i * 7, so chunks differ: byte 0 is 0, but byte
  // 8192 is 0 + 32 = 32.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return image;
}

// Big-endian, without a bounds check: the caller makes sure that at + 4 bytes exist. 00 00 20 01
// gives 8193.
uint32_t Big32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The answers are queued before the upload is called, one per expected request and in order,
// because the upload runs on the test's own thread and returns only when it is over.
class UploadBudget : public test::PeerLinkTest {
 protected:
  void Reply(uint32_t code, const Bytes& data) { AnswerNext(code, data); }
  void Fail(int times) {
    for (int i = 0; i < times; ++i) AnswerNext(kCodeRefused, {});
  }
  void Accept() { AnswerNext(kChunkReply, {0}); }
  void Status(uint8_t status) { AnswerNext(kStatusReply, {status}); }

  // The data of the matching requests in order of arrival, without envelope or code, so a resent
  // chunk compares equal to the first attempt.
  std::vector<Bytes> FramesOfCode(uint32_t code) const {
    std::vector<Bytes> frames;
    for (const auto& request : peer_.Requests()) {
      if (request.FrameCode() == code) frames.push_back(request.FrameData());
    }
    return frames;
  }

  UpgradeProgress progress_;
};

TEST_F(UploadBudget, ChunkCarriesTypeSizePositionLengthAndTheImageBytes) {
  // One byte more than a chunk holds: the image goes out as 8192 bytes and 1 byte, hence two
  // accepted chunks and one status reply.
  const Bytes image = Image(8193);
  Accept();
  Accept();
  Status(kStateSucceeded);
  EXPECT_EQ(TxFirmwareUpload(DeviceIp(), kFirmwareEncoder, image.data(), 8193, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateSucceeded);
  // The position is the start of the last chunk, not the number of bytes sent, which would be
  // 8193.
  EXPECT_EQ(progress_.position.load(), 8192);

  const auto chunks = FramesOfCode(kCodeFirmwareChunk);
  ASSERT_EQ(chunks.size(), 2u);
  const uint32_t positions[2] = {0, 8192};
  const uint32_t lengths[2] = {8192, 1};
  for (size_t k = 0; k < 2; ++k) {
    // Must hold before the reads below, which do not check bounds. The header has the type in byte
    // 0, then the image size at 1, the position at 5 and the length at 9.
    ASSERT_EQ(chunks[k].size(), kChunkHeaderSize + lengths[k]);
    EXPECT_EQ(chunks[k][0], kFirmwareEncoder);
    EXPECT_EQ(Big32(chunks[k], 1), 8193u);
    EXPECT_EQ(Big32(chunks[k], 5), positions[k]);
    EXPECT_EQ(Big32(chunks[k], 9), lengths[k]);
    EXPECT_EQ(Bytes(chunks[k].begin() + kChunkHeaderSize, chunks[k].end()),
              Bytes(image.begin() + positions[k], image.begin() + positions[k] + lengths[k]));
  }
  // Exactly one status query, whose data is a single zero byte.
  EXPECT_EQ(FramesOfCode(kCodeUpgradeStatus), std::vector<Bytes>{Bytes{0}});
}

// RxFirmwareUpload takes no type argument, so the type byte checked here is its own choice.
TEST_F(UploadBudget, ReceiverFirmwareIsTypeZero) {
  const Bytes image = Image(10);
  Accept();
  Status(kStateSucceeded);
  EXPECT_EQ(RxFirmwareUpload(DeviceIp(), image.data(), 10, &progress_), 0);
  const auto chunks = FramesOfCode(kCodeFirmwareChunk);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0][0], kFirmwareReceiver);
}

// Four failures per chunk are survived, and the budget is whole again for the
// next chunk; every attempt resends the very same chunk.
TEST_F(UploadBudget, FourFailedAttemptsPerChunkStillDeliver) {
  const Bytes image = Image(8193);
  Fail(4);
  Accept();
  Fail(4);
  Accept();
  Status(kStateSucceeded);
  EXPECT_EQ(RxFirmwareUpload(DeviceIp(), image.data(), 8193, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateSucceeded);
  const auto chunks = FramesOfCode(kCodeFirmwareChunk);
  // Four refusals and one acceptance for each of two chunks: requests 0 to 4 carry the first
  // chunk, 5 to 9 the second.
  ASSERT_EQ(chunks.size(), 10u);
  for (size_t k = 1; k < 5; ++k) EXPECT_EQ(chunks[k], chunks[0]) << k;
  for (size_t k = 6; k < 10; ++k) EXPECT_EQ(chunks[k], chunks[5]) << k;
  EXPECT_EQ(Big32(chunks[5], 5), 8192u);
}

TEST_F(UploadBudget, FifthFailedAttemptEndsWithUploadFailed) {
  const Bytes image = Image(20000);
  // 20000 bytes would take three chunks. The first is accepted and the second refused five times,
  // so 1 + 5 = 6 chunk requests arrive, the position stays at 8192 and the third chunk is never
  // tried.
  Accept();
  Fail(5);
  EXPECT_EQ(TxFirmwareUpload(DeviceIp(), kFirmwareTransmitter, image.data(), 20000, &progress_),
            kResultRefused);
  EXPECT_EQ(progress_.state.load(), kStateUploadFailed);
  EXPECT_EQ(progress_.position.load(), 8192);
  EXPECT_EQ(FramesOfCode(kCodeFirmwareChunk).size(), 6u);
  EXPECT_TRUE(FramesOfCode(kCodeUpgradeStatus).empty());
}

struct VerdictCase {
  // Also the test's name suffix, so it must be unique within the suite and made of letters and
  // digits.
  const char* title;
  Bytes reply;        // data of the reply to the second chunk
  int expectedState;  // kStateSucceeded when the upload goes on
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then show the title instead of raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.title; }

class UploadVerdict : public UploadBudget, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(UploadVerdict, NonZeroVerdictEndsAtOnceWithItsCode) {
  const Bytes image = Image(3 * 8192);
  // Scripted for an upload that runs to its end. When the second chunk's verdict ends it, the last
  // two answers stay unused.
  Accept();
  Reply(kChunkReply, GetParam().reply);
  Accept();
  Status(kStateSucceeded);
  // The result is 0 even when the device turns the chunk down: the exchange itself worked, and the
  // verdict shows only in the state.
  EXPECT_EQ(RxFirmwareUpload(DeviceIp(), image.data(), 3 * 8192, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), GetParam().expectedState);
  const bool goesOn = GetParam().expectedState == kStateSucceeded;
  EXPECT_EQ(FramesOfCode(kCodeFirmwareChunk).size(), goesOn ? 3u : 2u);
  EXPECT_EQ(FramesOfCode(kCodeUpgradeStatus).size(), goesOn ? 1u : 0u);
}

// The first data byte is the verdict and no data counts as 0, so {0x00, 0xF2} goes on while {0xF2}
// ends the upload.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadVerdict,
    ::testing::Values(VerdictCase{"ReplyWithoutDataAccepts", {}, kStateSucceeded},
                      VerdictCase{"OnlyTheFirstByteCounts", {0x00, 0xF2}, kStateSucceeded},
                      VerdictCase{"WrongPosition", {0xF2}, kStateBadPosition},
                      VerdictCase{"DeviceOutOfMemory", {0xFF, 0x00}, kStateDeviceNoMemory},
                      VerdictCase{"CodeOutsideTheTableStoredAsItCame", {0x07}, 7}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.title; });

// A status script: 'F' a failed query, a digit a status reply.
struct StatusCase {
  const char* title;
  bool receiver;
  // Steps are single characters, so only statuses 0 to 9 can be written.
  std::string script;
  int expectedState;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.title; }

class UploadStatusBudget : public UploadBudget, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UploadStatusBudget, FailureBudgetOfTheStatusLoop) {
  const StatusCase& c = GetParam();
  // "1FFFF2" becomes a reply of 1, four refusals and a reply of 2, all queued before the first
  // query.
  for (char step : c.script) {
    if (step == 'F') {
      Fail(1);
    } else {
      Status(static_cast<uint8_t>(step - '0'));
    }
  }
  // An empty image goes straight to the status loop.
  const int result =
      c.receiver ? RxFirmwareUpload(DeviceIp(), nullptr, 0, &progress_)
                 : TxFirmwareUpload(DeviceIp(), kFirmwareTransmitter, nullptr, 0, &progress_);
  // The result covers chunk exchanges only; running out of status attempts shows in the state
  // alone.
  EXPECT_EQ(result, 0) << "no chunk exchange failed";
  EXPECT_EQ(progress_.state.load(), c.expectedState);
  EXPECT_TRUE(FramesOfCode(kCodeFirmwareChunk).empty());
  // Catches a loop that gives up early as well as one that queries again after the deciding step.
  EXPECT_EQ(FramesOfCode(kCodeUpgradeStatus).size(), c.script.size()) << "one query per step";
}

// Before any reply, five failures in a row end the loop for both families. After a reply a
// receiver ends at the tenth and a transmitter at the fifth. Only consecutive failures count:
// "FFFF1FFFF3" has eight, but never five together, and ends with the 3. In "0519112" the values 0,
// 5, 1 and 9 keep the polling going until the 2.
INSTANTIATE_TEST_SUITE_P(
    Scripts, UploadStatusBudget,
    ::testing::Values(
        StatusCase{"ReceiverFirstRunAllowsFive", true, "FFFFF", kStateNoStatus},
        StatusCase{"TransmitterFirstRunAllowsFive", false, "FFFFF", kStateNoStatus},
        StatusCase{"ReceiverAfterReplyToleratesNine", true, "1FFFFFFFFF2", kStateSucceeded},
        StatusCase{"ReceiverAfterReplyTenthEnds", true, "1FFFFFFFFFF", kStateNoStatus},
        StatusCase{"TransmitterAfterReplyToleratesFour", false, "1FFFF2", kStateSucceeded},
        StatusCase{"TransmitterAfterReplyFifthEnds", false, "1FFFFF", kStateNoStatus},
        StatusCase{"FourFailuresThenReplyResetsTheBudget", false, "FFFF1FFFF3", kStateFailed},
        StatusCase{"OtherValuesAreNotFinal", true, "0519112", kStateSucceeded}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.title; });

TEST_F(UploadBudget, StatusRepliesArePacedButFailuresRetryAtOnce) {
  Status(kStateInstalling);
  Status(kStateInstalling);
  Status(kStateSucceeded);
  EXPECT_EQ(RxFirmwareUpload(DeviceIp(), nullptr, 0, &progress_), 0);
  // The gaps are taken from the peer's receive times; three queries give two of them.
  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 1; i < requests.size(); ++i) {
    // 200 ms between good replies; generous margin below for timer slack.
    EXPECT_GE(requests[i].receivedAt - requests[i - 1].receivedAt, std::chrono::milliseconds(180));
  }
}

struct AllocationCase {
  const char* title;
  bool receiver;
  int32_t size;
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.title; }

class UploadWithoutMemory : public UploadBudget,
                            public ::testing::WithParamInterface<AllocationCase> {};

// Also an empty image, which would otherwise go straight to the status loop:
// without the buffer nothing at all is sent.
TEST_P(UploadWithoutMemory, EndsAtOnceWithUploadFailedAndSendsNothing) {
  const Bytes image = Image(static_cast<size_t>(GetParam().size));
  // Had the upload sent a request, it would be answered and not left to wait out a silence.
  peer_.SetEcho(true);
  // Starts from a state other than the expected one, so the check below proves that the upload
  // wrote it.
  progress_.state = kStateInstalling;
  // Set only after the image and the peer are ready, and undone before the first check, so that no
  // other code runs under it.
  MemFailAllocationsAfter(0);
  const int result = GetParam().receiver
                         ? RxFirmwareUpload(DeviceIp(), image.data(), GetParam().size, &progress_)
                         : TxFirmwareUpload(DeviceIp(), kFirmwareTransmitter, image.data(),
                                            GetParam().size, &progress_);
  MemFailAllocationsAfter(-1);
  // Negative, unlike the 0 of an upload that the device's verdict ended.
  EXPECT_LT(result, 0);
  EXPECT_EQ(progress_.state.load(), kStateUploadFailed);
  // Passes by timing out, so each case takes these 300 ms; a request sent late would still be
  // noticed.
  EXPECT_FALSE(peer_.WaitForRequests(1, 300));
}

INSTANTIATE_TEST_SUITE_P(Images, UploadWithoutMemory,
                         ::testing::Values(AllocationCase{"Receiver20000", true, 20000},
                                           AllocationCase{"ReceiverEmpty", true, 0},
                                           AllocationCase{"TransmitterEmpty", false, 0}),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) {
                           return info.param.title;
                         });

TEST(UpgradeOutcome, EveryFinalStateHasTheDialogsText) {
  // States are given as numbers, so a changed constant does not change the expectation with it.
  const std::vector<std::pair<int, std::string>> texts = {
      {2, "Firmware Upgrade Is Success!"},
      {3, "Firmware Upgrade Is Failed!"},
      {238, "Firmware Upload Is Failed!"},
      {239, "No Response From Target System!"},
      {240, "Invalid Firmware Type!"},
      {241, "Invalid Firmware Size!"},
      {242, "Wrong Upload Position!"},
      {243, "Invalid Write Size!"},
      {255, "Target Device Memory Allocation Is Failed!"}};
  for (const auto& [state, text] : texts) {
    // Stops the test on null, which the comparison with a std::string below could not take.
    ASSERT_NE(UpgradeOutcomeText(state), nullptr) << state;
    EXPECT_EQ(UpgradeOutcomeText(state), text);
    EXPECT_TRUE(UpgradeStateIsFinal(state));
  }
  // The procedure's own time-out has words of its own, outside the device's
  // byte range.
  EXPECT_TRUE(UpgradeStateIsFinal(kStateInstallTimedOut));
  EXPECT_GT(kStateInstallTimedOut, 255);
  // Mostly neighbours of the final states: 1 and 4 around 2 and 3, 237 and 244 around 238 to 243,
  // 254 below 255. A chunk verdict of 7 ends an upload, yet as a state it has no text and is not
  // final.
  for (int state : {0, 1, 4, 7, 237, 244, 254, 257, -1}) {
    EXPECT_EQ(UpgradeOutcomeText(state), nullptr) << state;
    EXPECT_FALSE(UpgradeStateIsFinal(state)) << state;
  }
}

}  // namespace
}  // namespace zentrel
