// Brings the host's link up against one ScriptedPeer on loopback: free ports
// everywhere, the peer's ports as the device ports, discovery aimed at the
// peer's address.  For tests that need exact answer bytes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "devices/link_session.h"
#include "discovery/device_registry.h"
#include "link/frame_codec.h"
#include "link/link_config.h"
#include "support/scripted_peer.h"

namespace zentrel::test {

class PeerLinkTest : public ::testing::Test {
 protected:
  // Loopback addresses other than 127.0.0.1 are local on Linux, so the peer
  // answers from an address of its own, as a device would.
  PeerLinkTest() : peer_(MakeIpv4(127, 0, 1, 21)) {}

  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    LinkConfig config;
    config.hostTcpPort = 0;
    config.hostUdpPort = 0;
    config.deviceTcpPort = peer_.TcpPort();
    config.deviceUdpPort = peer_.UdpPort();
    for (int i = 0; i < 4; ++i) config.discoveryAddress[i] = peer_.Address().data()[i];
    config.hostAddressGiven = true;
    const uint8_t host[4] = {127, 0, 0, 1};
    for (int i = 0; i < 4; ++i) config.hostAddress[i] = host[i];
    link_.Open(config);
  }

  void TearDown() override {
    link_.Close();
    peer_.Stop();
  }

  const uint8_t* DeviceIp() const { return peer_.Address().data(); }

  // The next request is answered by one frame of `code` carrying `data`.
  void AnswerNext(uint32_t code, const Bytes& data) {
    PeerReply reply;
    reply.bytes = EncodeFrame(code, data);
    reply.from = peer_.Address();
    peer_.Script({reply});
  }

  ScriptedPeer peer_;
  LinkSession link_;
};

}  // namespace zentrel::test
