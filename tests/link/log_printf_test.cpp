/*
 * Checks the log writer's length limit, formatting and choice of stream by capturing the output
 * around each call. The sink is a shared link setting, so each test sets it through LinkConfigure
 * first, and those that pick another sink put the defaults back.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/link_config.h"
#include "link/link_utils.h"

namespace zentrel {
namespace {

class LogPrintfLength : public ::testing::TestWithParam<int> {};

// Text up to 383 characters goes out whole; longer text is cut there.
TEST_P(LogPrintfLength, WritesAtMost383Characters) {
  const int length = GetParam();
  const std::string text(static_cast<size_t>(length), 'x');
  LinkConfigure(LinkConfig{});
  testing::internal::CaptureStdout();
  const int returned = LogPrintf("%s", text.c_str());
  const std::string written = testing::internal::GetCapturedStdout();
  const int expected = length < 383 ? length : 383;
  EXPECT_EQ(returned, expected);
  EXPECT_EQ(written, std::string(static_cast<size_t>(expected), 'x'));
}

// 382, 383 and 384 lie around the limit, so a bound that is off by one shows up; 0 covers empty
// text.
INSTANTIATE_TEST_SUITE_P(LogPrintf, LogPrintfLength, ::testing::Values(0, 1, 382, 383, 384, 1000));

TEST(LogPrintf, FormatsLikePrintf) {
  LinkConfigure(LinkConfig{});
  testing::internal::CaptureStdout();
  LogPrintf("command result: %d\n", -3);
  LogPrintf("ERROR at %s[%d]\n", "DataRead", 42);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "command result: -3\nERROR at DataRead[42]\n");
}

TEST(LogPrintf, StderrSinkKeepsTheTextAndLeavesStdoutAlone) {
  LinkConfig config;
  config.logSink = LogSink::Stderr;
  LinkConfigure(config);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int returned = LogPrintf("Select timeout\n");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // Restored before the checks, so later tests log to stdout again whatever the outcome here.
  LinkConfigure(LinkConfig{});
  // Fourteen characters and the newline; the count is the same as for stdout.
  EXPECT_EQ(returned, 15);
  EXPECT_EQ(err, "Select timeout\n");
  EXPECT_EQ(out, "");
}

TEST(LogPrintf, NoneSinkWritesNothing) {
  LinkConfig config;
  config.logSink = LogSink::None;
  LinkConfigure(config);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LogPrintf("connect error\n");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  LinkConfigure(LinkConfig{});
  // Joined, so that text on either stream fails the check.
  EXPECT_EQ(out + err, "");
}

}  // namespace
}  // namespace zentrel
