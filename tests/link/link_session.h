// A host link pointed at a scripted peer on loopback, set up and torn down
// per test: free ports on both sides, the host at 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "link/frame_codec.h"
#include "link/link_config.h"
#include "link/transport.h"
#include "support/scripted_peer.h"

namespace zentrel::test {

inline const Ipv4Address kDevice = MakeIpv4(127, 0, 1, 5);
inline const Ipv4Address kStranger = MakeIpv4(127, 0, 0, 77);
inline const Ipv4Address kHost = MakeIpv4(127, 0, 0, 1);

inline LinkConfig LoopbackConfig(const ScriptedPeer& peer, LogSink sink = LogSink::Stdout) {
  return LoopbackLinkConfig(peer.TcpPort(), peer.UdpPort(), sink);
}

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Occurrences of a text in captured output.
inline int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LinkSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    LinkConfigure(Config());
    NetworkInit();
    DecoderInit(5000);
    ASSERT_NE(LinkHostTcpPort(), 0);
    ASSERT_NE(LinkHostUdpPort(), 0);
  }
  LinkConfig Config() const { return LoopbackConfig(peer_, sink_); }
  // Starts the link afresh with other settings.
  void Restart(const LinkConfig& config) {
    NetworkClose();
    LinkConfigure(config);
    NetworkInit();
    DecoderInit(5000);
  }
  void TearDown() override {
    NetworkClose();
    peer_.Stop();
    LinkConfigure(LinkConfig{});
  }

  LogSink sink_ = LogSink::Stdout;
  ScriptedPeer peer_{kDevice};
};

}  // namespace zentrel::test
