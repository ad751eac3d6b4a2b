// TxGetDataBlocks: the one read with a record of variable fill.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "commands/tx_commands.h"
#include "link/command_exchange.h"
#include "support/peer_link_fixture.h"

namespace zentrel {
namespace {

using test::Bytes;

// Differs from each block fill used here (0x10 to 0x16), so a byte that still holds it was not
// written.
constexpr uint8_t kSentinel = 0xA5;

// Status 0, leading bytes 1 to 4, the count, then `present` blocks, block k
// filled with the byte 0x10 + k.
Bytes BlocksAnswer(uint8_t count, int present, uint8_t status = 0) {
  // `count` is what the answer claims and `present` what it carries. They are separate so that
  // they can disagree: BlocksAnswer(3, 2) is 262 bytes long where three blocks would take 390.
  Bytes answer = {status, 0x01, 0x02, 0x03, 0x04, count};
  for (int k = 0; k < present; ++k)
    answer.insert(answer.end(), 128, static_cast<uint8_t>(0x10 + k));
  return answer;
}

// Works on its own copy, which must not be empty. One full block goes from 134 bytes to 133.
Bytes WithoutLastByte(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

DataBlockSet Untouched() {
  DataBlockSet blocks;
  std::memset(&blocks, kSentinel, sizeof blocks);
  return blocks;
}

bool Filled(const uint8_t* block, uint8_t value) {
  for (int i = 0; i < 128; ++i) {
    if (block[i] != value) return false;
  }
  return true;
}

class DataBlocks : public test::PeerLinkTest {
 protected:
  // Scripts the answer, then runs the read. The default code is the accepting one; only a refusal
  // needs another.
  int Read(const Bytes& answer, DataBlockSet* blocks, uint32_t code = kCodeTxGetDataBlocks + 1) {
    AnswerNext(code, answer);
    return TxGetDataBlocks(DeviceIp(), blocks);
  }
};

TEST_F(DataBlocks, CountOfOneFillsTheFirstBlockOnly) {
  DataBlockSet blocks = Untouched();
  ASSERT_EQ(Read(BlocksAnswer(1, 1), &blocks), 0);
  EXPECT_EQ(Bytes(blocks.leading, blocks.leading + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(Filled(blocks.firstBlock, 0x10));
  // The first block is not counted here, so an answer's count of 1 gives 0.
  EXPECT_EQ(blocks.furtherBlockCount, 0);
  for (auto& further : blocks.furtherBlocks) EXPECT_TRUE(Filled(further, kSentinel));
}

TEST_F(DataBlocks, CountOfSevenStoresFourFurtherBlocks) {
  DataBlockSet blocks = Untouched();
  ASSERT_EQ(Read(BlocksAnswer(7, 7), &blocks), 0);
  EXPECT_TRUE(Filled(blocks.firstBlock, 0x10));
  // Seven less the first leaves six, but the record has room for four, filled with 0x11 to 0x14.
  EXPECT_EQ(blocks.furtherBlockCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Filled(blocks.furtherBlocks[i], 0x11 + i)) << i;
}

// Blocks beyond the fifth need not even be in the answer.
TEST_F(DataBlocks, CountOfSevenNeedsOnlyFiveBlocksPresent) {
  DataBlockSet blocks = Untouched();
  // Five blocks make 646 bytes; all seven would take 902. The length check therefore uses the
  // capped count.
  ASSERT_EQ(Read(BlocksAnswer(7, 5), &blocks), 0);
  EXPECT_EQ(blocks.furtherBlockCount, 4);
  EXPECT_TRUE(Filled(blocks.furtherBlocks[3], 0x14));
}

// The leading bytes are stored before the count is judged, so this is a failure that changes part
// of the record. The first block and the further count keep the marker.
TEST_F(DataBlocks, CountOfZeroFailsButKeepsTheLeadingBytes) {
  DataBlockSet blocks = Untouched();
  EXPECT_EQ(Read(BlocksAnswer(0, 1), &blocks), kResultStatusFailed);
  EXPECT_EQ(Bytes(blocks.leading, blocks.leading + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(Filled(blocks.firstBlock, kSentinel));
  EXPECT_EQ(blocks.furtherBlockCount, static_cast<int32_t>(0xA5A5A5A5));
}

// `answerCode` comes last and has a default, so only the refused row spells it out.
struct FailureCase {
  const char* title;
  Bytes answer;
  int expected;
  uint32_t answerCode = kCodeTxGetDataBlocks + 1;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class DataBlocksFailure : public DataBlocks, public ::testing::WithParamInterface<FailureCase> {};

// Compares the whole record, so a partial store before the failure would show.
TEST_P(DataBlocksFailure, LeavesTheWholeRecordAlone) {
  DataBlockSet blocks = Untouched();
  const DataBlockSet before = blocks;
  EXPECT_EQ(Read(GetParam().answer, &blocks, GetParam().answerCode), GetParam().expected);
  EXPECT_EQ(std::memcmp(&blocks, &before, sizeof blocks), 0);
}

// The lone byte 2 shows that the status is judged before the length. FurtherBlockMissing carries a
// complete first block, yet nothing of it may be stored: the length is checked for all wanted
// blocks first. Refused has a payload that would pass, so the answer's code alone decides.
INSTANTIATE_TEST_SUITE_P(
    Answers, DataBlocksFailure,
    ::testing::Values(FailureCase{"NonZeroStatus", BlocksAnswer(1, 1, 0x01), kResultStatusFailed},
                      FailureCase{"NonZeroStatusAlone", Bytes{0x02}, kResultStatusFailed},
                      FailureCase{"Empty", Bytes{}, kResultShortAnswer},
                      FailureCase{"NoCountByte", Bytes{0, 1, 2, 3, 4}, kResultShortAnswer},
                      FailureCase{"FirstBlockCut", WithoutLastByte(BlocksAnswer(1, 1)),
                                  kResultShortAnswer},
                      FailureCase{"FurtherBlockMissing", BlocksAnswer(3, 2), kResultShortAnswer},
                      FailureCase{"Refused", BlocksAnswer(1, 1), kResultRefused, kCodeRefused}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.title; });

}  // namespace
}  // namespace zentrel
