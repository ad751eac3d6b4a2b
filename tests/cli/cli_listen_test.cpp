// A listen port that another program holds: the client says so at once
// instead of waiting out every command's answer window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cli_process.h"
#include "link/socket_port.h"

namespace zentrel::cli::test {
namespace {

// Holds a port for as long as the object lives: binding to port 0 lets the system pick a free one,
// and SocketLocalPort then tells which it was.
struct TakenPort {
  TakenPort(bool tcp) : socket(SocketOpen(tcp)) {
    const uint8_t any[4] = {0, 0, 0, 0};
    SocketBind(socket, any, 0);
    // TCP also needs the listening state; UDP has none, so there the bind alone holds the port.
    if (tcp) SocketListen(socket, 1);
    port = SocketLocalPort(socket);
  }
  ~TakenPort() { SocketClose(socket); }
  SocketHandle socket;
  uint16_t port = 0;
};

TEST(CliListen, ATakenPortIsReportedAtOnceWithExitOne) {
  struct Case {
    bool tcp;
    std::vector<std::string> command;
    const char* expected;
  };
  const Case cases[] = {
      {true, {"tx", "get", "127.0.1.1"}, "cannot listen for answers on TCP port"},
      {false, {"scan", "--seconds", "1"}, "cannot listen for answers on UDP port"},
  };
  for (const Case& c : cases) {
    // Lives to the end of the loop body, so the port stays held while the client runs and is
    // released before the next case.
    TakenPort taken(c.tcp);
    // With port 0 the client would let the system choose, and there would be no conflict to
    // report.
    ASSERT_NE(taken.port, 0);
    // Only the listen port of the tested protocol is the taken one; the other is 0, so it cannot
    // collide.
    std::vector<std::string> args = {"--host-ip",
                                     "127.0.0.1",
                                     "--discovery-address",
                                     "127.255.255.255",
                                     "--device-tcp-port",
                                     "9",
                                     "--device-udp-port",
                                     "9",
                                     c.tcp ? "--listen-tcp-port" : "--listen-udp-port",
                                     std::to_string(taken.port),
                                     c.tcp ? "--listen-udp-port" : "--listen-tcp-port",
                                     "0"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto started = std::chrono::steady_clock::now();
    // The limit lies well above the 5 s checked below, so a client that waits out one answer
    // window still ends by itself and fails on its time.
    const CliResult result = RunCli(args, std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(std::to_string(taken.port)), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    // One answer window would be about 9.9 s.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace zentrel::cli::test
