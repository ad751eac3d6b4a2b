#include <gtest/gtest.h>

#include "commands/command_types.h"
#include "devices/result_words.h"
#include "link/command_exchange.h"

namespace zentrel {
namespace {

TEST(ResultWords, EveryResultHasItsWords) {
  EXPECT_STREQ(ResultWords(kResultOk), "success");
  EXPECT_STREQ(ResultWords(kResultNoAnswer), "no answer");
  EXPECT_STREQ(ResultWords(kResultRefused), "the device refused the command");
  EXPECT_STREQ(ResultWords(kResultDamaged), "damaged answer");
  EXPECT_STREQ(ResultWords(kResultShortAnswer), "answer too short");
  EXPECT_STREQ(ResultWords(-77), "failed");
}

// -1 from an operation that judges the status byte may be the device's own
// verdict; the words must not claim that the device was silent.
TEST(ResultWords, MinusOneSaysWhichWhenTheOperationJudgesTheStatusByte) {
  EXPECT_EQ(ResultSourceOf("TxGetIpSetup"), ResultSource::StatusJudged);
  EXPECT_EQ(ResultSourceOf("RxGetIpSetup"), ResultSource::StatusJudged);
  EXPECT_EQ(ResultSourceOf("TxGetDataBlocks"), ResultSource::StatusJudged);
  EXPECT_EQ(ResultSourceOf("TxGetDeviceName"), ResultSource::Exchange);
  EXPECT_EQ(ResultSourceOf(nullptr), ResultSource::Exchange);
  EXPECT_STREQ(ResultWords(kResultNoAnswer, ResultSourceOf("RxGetIpSetup")),
               "no answer, or the device reported a failure");
  EXPECT_STREQ(ResultWords(kResultRefused, ResultSource::StatusJudged),
               "the device refused the command");
}

}  // namespace
}  // namespace zentrel
