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

// A refused connection, a silent device and a failure the device reported
// in its status byte all return -1; the cause recorded beside it tells them
// apart, whatever the operation.
TEST(ResultWords, TheCauseTellsMinusOneApart) {
  const std::pair<LinkCause, const char*> cases[] = {
      {LinkCause::None, "no answer"},
      {LinkCause::NoAnswer, "no answer"},
      {LinkCause::Refused, "connection refused"},
      {LinkCause::Unreachable, "no route to the device"},
      {LinkCause::DeviceReported, "the device reported a failure"},
  };
  for (const auto& [cause, words] : cases) {
    EXPECT_STREQ(ResultWords(kResultNoAnswer, cause), words) << words;
    EXPECT_STREQ(FailureWords({"RxGetIpSetup", kResultNoAnswer, cause}), words) << words;
    EXPECT_STREQ(FailureWords({"TxGetDeviceName", kResultNoAnswer, cause}), words) << words;
  }
  // The cause is about -1 only: a refused command stays what it was.
  EXPECT_STREQ(ResultWords(kResultRefused, LinkCause::Refused), "the device refused the command");
  EXPECT_STREQ(ResultWords(kResultRefused, LinkCause::DeviceReported),
               "the device refused the command");
}

// Only a -1 with no answer behind it counts as silence.
TEST(ResultWords, NoAnswerIsSilenceOnly) {
  EXPECT_TRUE((CommandFailure{"TxGetDeviceName", kResultNoAnswer, LinkCause::NoAnswer}.NoAnswer()));
  EXPECT_TRUE((CommandFailure{"TxGetDeviceName", kResultNoAnswer, LinkCause::Refused}.NoAnswer()));
  EXPECT_FALSE(
      (CommandFailure{"TxGetIpSetup", kResultNoAnswer, LinkCause::DeviceReported}.NoAnswer()));
  EXPECT_FALSE((CommandFailure{"TxGetDeviceName", kResultDamaged, LinkCause::None}.NoAnswer()));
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
  for (const auto& [operation, words] : cases)
    EXPECT_EQ(OperationWords(operation), words) << operation;
  EXPECT_EQ(OperationWords(nullptr), "the command");
}

}  // namespace
}  // namespace zentrel
