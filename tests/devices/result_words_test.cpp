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

// A refused connection and a silent device are different faults; the
// cause recorded beside the -1 tells them apart.
TEST(ResultWords, TheLinksCauseTellsMinusOneApart) {
  EXPECT_STREQ(ResultWords(kResultNoAnswer, ResultSource::Exchange, LinkCause::Refused), "connection refused");
  EXPECT_STREQ(ResultWords(kResultNoAnswer, ResultSource::Exchange, LinkCause::Unreachable),
               "no route to the device");
  EXPECT_STREQ(ResultWords(kResultNoAnswer, ResultSource::Exchange, LinkCause::NoAnswer), "no answer");
  EXPECT_STREQ(FailureWords({"TxGetDeviceName", kResultNoAnswer, LinkCause::Refused}), "connection refused");
  EXPECT_STREQ(FailureWords({"RxGetIpSetup", kResultNoAnswer, LinkCause::NoAnswer}),
               "no answer, or the device reported a failure");
  // The cause is about -1 only: a refused command stays what it was.
  EXPECT_STREQ(ResultWords(kResultRefused, ResultSource::Exchange, LinkCause::Refused),
               "the device refused the command");
}

TEST(ResultWords, OperationsInWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"TxGetDeviceName", "reading the device name"},
      {"RxSetGroupId", "writing the group ID"},
      {"TxGetVideoBitrate", "reading the video bitrate"},
      {"RxGetTxIp", "reading the transmitter IP"},
      {"TxSetDhcp", "writing the DHCP setting"},
      {"RxGetUartBaudrate", "reading the UART baud rate"},
      {"TxReboot", "reboot"},
      {"RxFactoryReset", "factory reset"},
  };
  for (const auto& [operation, words] : cases) EXPECT_EQ(OperationWords(operation), words) << operation;
  EXPECT_EQ(OperationWords(nullptr), "the command");
}

}  // namespace
}  // namespace zentrel
