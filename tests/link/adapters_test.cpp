// Which adapters a scan goes out on, with which address in the envelope, and
// the address a command's envelope carries when the user gave none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/discovery_scan.h"
#include "link/adapters.h"
#include "link/link_utils.h"
#include "link_session.h"

namespace zentrel::test {
namespace {

NetworkAdapter Adapter(const std::string& name, Ipv4 address, Ipv4 netmask, Ipv4 broadcast, bool up = true,
                       bool loopback = false, bool hasBroadcast = true) {
  NetworkAdapter adapter;
  adapter.name = name;
  std::copy(address.bytes, address.bytes + 4, adapter.address);
  std::copy(netmask.bytes, netmask.bytes + 4, adapter.netmask);
  std::copy(broadcast.bytes, broadcast.bytes + 4, adapter.broadcast);
  adapter.up = up;
  adapter.loopback = loopback;
  adapter.hasBroadcast = hasBroadcast;
  return adapter;
}

const Ipv4 kMask24 = MakeIpv4(255, 255, 255, 0);
const Ipv4 kNone = MakeIpv4(0, 0, 0, 0);

// A laptop: loopback, the AV network, Wi-Fi with the default route, an
// adapter that is down, a point-to-point tunnel without broadcast.
std::vector<NetworkAdapter> Laptop() {
  return {
      Adapter("lo", MakeIpv4(127, 0, 0, 1), MakeIpv4(255, 0, 0, 0), kNone, true, true, false),
      Adapter("eth0", MakeIpv4(192, 168, 10, 5), kMask24, MakeIpv4(192, 168, 10, 255)),
      Adapter("wlan0", MakeIpv4(172, 20, 0, 9), MakeIpv4(255, 255, 0, 0), MakeIpv4(172, 20, 255, 255)),
      Adapter("eth1", MakeIpv4(10, 9, 9, 9), kMask24, MakeIpv4(10, 9, 9, 255), false),
      Adapter("tun0", MakeIpv4(10, 8, 0, 2), MakeIpv4(255, 255, 255, 255), kNone, true, false, false),
  };
}

std::string Text(const uint8_t address[4]) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
         "." + std::to_string(address[3]);
}

std::vector<std::string> TargetTexts(const std::vector<DiscoveryTarget>& targets) {
  std::vector<std::string> texts;
  for (const DiscoveryTarget& target : targets) {
    texts.push_back(Text(target.target) + " <- " + Text(target.replyAddress));
  }
  return texts;
}

TEST(Adapters, OnlyThoseUpNotLoopbackWithABroadcastAddressAreUsable) {
  std::vector<std::string> names;
  for (const NetworkAdapter& adapter : UsableAdapters(Laptop())) names.push_back(adapter.name);
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "wlan0"}));
}

TEST(Adapters, TheSystemListHoldsLoopbackAndNeverOffersIt) {
  std::vector<NetworkAdapter> all;
  ASSERT_EQ(NetworkAdapterList(&all), 0);
  bool loopbackSeen = false;
  for (const NetworkAdapter& adapter : all) {
    if (adapter.loopback && adapter.address[0] == 127) {
      loopbackSeen = true;
      EXPECT_TRUE(adapter.up) << adapter.name;
      EXPECT_EQ(adapter.netmask[0], 255) << adapter.name;
    }
  }
  EXPECT_TRUE(loopbackSeen);
  for (const NetworkAdapter& adapter : DiscoveryAdapters()) {
    EXPECT_FALSE(adapter.loopback) << adapter.name;
    EXPECT_TRUE(adapter.hasBroadcast) << adapter.name;
  }
}

TEST(Adapters, DiscoveryTargets) {
  const uint8_t lookedUp[4] = {127, 0, 1, 1};
  struct Case {
    const char* name;
    bool byAdapter;
    bool hostGiven;
    std::string chosen;
    std::vector<NetworkAdapter> usable;
    std::vector<std::string> expected;
  };
  const std::vector<NetworkAdapter> laptop = UsableAdapters(Laptop());
  NetworkAdapter secondAddress = laptop[0];
  secondAddress.address[3] = 6;
  const Case cases[] = {
      {"each adapter its own broadcast and address", true, false, "", laptop,
       {"192.168.10.255 <- 192.168.10.5", "172.20.255.255 <- 172.20.0.9"}},
      {"the chosen adapter only", true, false, "wlan0", laptop, {"172.20.255.255 <- 172.20.0.9"}},
      {"a chosen adapter that is gone sends nothing", true, false, "eth7", laptop, {}},
      {"a given host address wins in the envelope", true, true, "", laptop,
       {"192.168.10.255 <- 10.1.2.3", "172.20.255.255 <- 10.1.2.3"}},
      {"no usable adapter: the limited broadcast, the looked-up address", true, false, "", {},
       {"255.255.255.255 <- 127.0.1.1"}},
      {"a given discovery address: that alone", false, false, "", laptop, {"10.1.255.255 <- 127.0.1.1"}},
      {"two addresses in one subnet: one query each", true, false, "", {laptop[0], secondAddress, laptop[0]},
       {"192.168.10.255 <- 192.168.10.5", "192.168.10.255 <- 192.168.10.6"}},
  };
  for (const Case& c : cases) {
    LinkConfig config;
    config.discoveryByAdapter = c.byAdapter;
    const uint8_t discovery[4] = {10, 1, 255, 255};
    std::copy(discovery, discovery + 4, config.discoveryAddress);
    config.hostAddressGiven = c.hostGiven;
    const uint8_t host[4] = {10, 1, 2, 3};
    std::copy(host, host + 4, config.hostAddress);
    EXPECT_EQ(TargetTexts(DiscoveryTargetsFor(config, c.chosen, c.usable, lookedUp)), c.expected) << c.name;
  }
}

TEST(Adapters, DefaultHostAddress) {
  struct Case {
    const char* name;
    bool byAdapter;
    Ipv4 discovery;
    const uint8_t* lookedUp;
    std::vector<NetworkAdapter> all;
    const char* expected;
  };
  static const uint8_t kDebianName[4] = {127, 0, 1, 1};
  static const uint8_t kWlanName[4] = {172, 20, 0, 9};
  const Case cases[] = {
      {"the looked-up 127.0.1.1 gives way to the first adapter", true, {}, kDebianName, Laptop(), "192.168.10.5"},
      {"a looked-up address that an adapter holds is kept", true, {}, kWlanName, Laptop(), "172.20.0.9"},
      {"the adapter whose subnet holds the discovery address", false, MakeIpv4(172, 20, 255, 255), kDebianName,
       Laptop(), "172.20.0.9"},
      {"loopback discovery: the loopback address", false, MakeIpv4(127, 255, 255, 255), nullptr, Laptop(),
       "127.0.0.1"},
      {"no adapter: the looked-up address", true, {}, kDebianName, {Laptop()[0]}, "127.0.1.1"},
      {"no adapter, no name: nothing", true, {}, nullptr, {}, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    LinkConfig config;
    config.discoveryByAdapter = c.byAdapter;
    std::copy(c.discovery.bytes, c.discovery.bytes + 4, config.discoveryAddress);
    uint8_t address[4] = {9, 9, 9, 9};
    DefaultHostAddress(config, c.all, c.lookedUp, address);
    EXPECT_EQ(Text(address), c.expected) << c.name;
  }
}

TEST(Adapters, SystemIpShowsTheChosenAdapterTheFirstForAllOrTheGivenHost) {
  const std::vector<NetworkAdapter> usable = UsableAdapters(Laptop());
  const uint8_t host[4] = {127, 0, 1, 1};
  LinkConfig config;
  config.discoveryByAdapter = true;
  uint8_t address[4];
  SystemIpFor(config, "wlan0", usable, host, address);
  EXPECT_EQ(Text(address), "172.20.0.9");
  SystemIpFor(config, "", usable, host, address);
  EXPECT_EQ(Text(address), "192.168.10.5");
  SystemIpFor(config, "gone0", usable, host, address);
  EXPECT_EQ(Text(address), "192.168.10.5");
  SystemIpFor(config, "", {}, host, address);
  EXPECT_EQ(Text(address), "127.0.1.1");
  config.hostAddressGiven = true;
  const uint8_t given[4] = {10, 4, 4, 4};
  std::copy(given, given + 4, config.hostAddress);
  SystemIpFor(config, "wlan0", usable, host, address);
  EXPECT_EQ(Text(address), "10.4.4.4");
}

// Without a given host address, the host name's lookup does not decide where
// a device answers: the envelope names the local end of the connection, the
// address the device sees the request come from.
class LookedUpHostSession : public LinkSession {
 protected:
  void SetUp() override {
    LinkSession::SetUp();
    LinkConfig config = Config();
    config.hostAddressGiven = false;
    Restart(config);
  }
};

TEST_F(LookedUpHostSession, CommandEnvelopeCarriesTheConnectionsLocalAddress) {
  const Bytes frame = EncodeFrame(5, {1, 2});
  testing::internal::CaptureStdout();
  DataWrite(peer_.Address().bytes, 1, frame.data(), static_cast<int>(frame.size()));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
  const PeerRequest request = peer_.Requests().at(0);
  EXPECT_EQ(Text(request.ReplyAddress().bytes), Text(request.from.bytes));
  EXPECT_EQ(request.Frame(), frame);
}

TEST_F(LookedUpHostSession, GivenReplyAddressGoesIntoAQuery) {
  const uint8_t reply[4] = {10, 20, 30, 40};
  const QueryRule rule{};
  ASSERT_EQ(QuerySendFrom(peer_.Address().bytes, reply, &rule), 0);
  Bytes datagram;
  ASSERT_GT(peer_.ReceiveDatagram(&datagram, 3000), 14);
  EXPECT_EQ(Text(datagram.data() + 8), "10.20.30.40");
  EXPECT_EQ((datagram[12] << 8) | datagram[13], LinkHostUdpPort());
}

}  // namespace
}  // namespace zentrel::test
