// The server's io_context threads: a handler that throws is caught at the
// top of its thread and the others still run; Stop joins every thread.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <future>
#include <stdexcept>

#include "server/net/io_threads.h"

namespace zentrel::server {
namespace {

TEST(IoThreads, AHandlerThatThrowsIsCaughtAndTheOthersStillRun) {
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  IoThreads threads(2, log);
  threads.Start();
  boost::asio::post(threads.Context(), [] { throw std::runtime_error("bad device text"); });
  std::promise<void> ran;
  boost::asio::post(threads.Context(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  threads.Stop();
  EXPECT_EQ(threads.CaughtCount(), 1);

  std::rewind(log);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  EXPECT_NE(std::string(line).find("bad device text"), std::string::npos) << line;
  std::fclose(log);
}

}  // namespace
}  // namespace zentrel::server
