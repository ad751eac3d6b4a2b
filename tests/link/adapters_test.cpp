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

// Feeds hand-built adapter lists to the selection functions and compares their choices as text, so
// most tests do not depend on the machine's network. UsableAdapters filters first, and its result
// goes to DiscoveryTargetsFor and SystemIpFor. DefaultHostAddress takes the unfiltered list
// instead, since it may settle on loopback or on an adapter that cannot broadcast. One test reads
// the system's real adapters. The session tests at the end send real traffic to a peer on loopback
// and read the envelope back from what arrived.
NetworkAdapter Adapter(const std::string& name, Ipv4Address address, Ipv4Address netmask,
                       Ipv4Address broadcast, bool up = true, bool loopback = false,
                       bool hasBroadcast = true) {
  NetworkAdapter adapter;
  adapter.name = name;
  std::copy(address.data(), address.data() + 4, adapter.address);
  std::copy(netmask.data(), netmask.data() + 4, adapter.netmask);
  std::copy(broadcast.data(), broadcast.data() + 4, adapter.broadcast);
  adapter.up = up;
  adapter.loopback = loopback;
  adapter.hasBroadcast = hasBroadcast;
  return adapter;
}

const Ipv4Address kMask24 = MakeIpv4(255, 255, 255, 0);
// Fills the broadcast field of adapters that report none; hasBroadcast is false for those.
const Ipv4Address kNone = MakeIpv4(0, 0, 0, 0);

// A laptop: loopback, the AV network, Wi-Fi with the default route, an
// adapter that is down, a point-to-point tunnel without broadcast.
std::vector<NetworkAdapter> Laptop() {
  // The tests pick entries by position (0 loopback, 1 eth0, 3 the one that is down, 4 the tunnel)
  // and expect eth0 to be the first usable one. Changing the order changes what they check.
  return {
      Adapter("lo", MakeIpv4(127, 0, 0, 1), MakeIpv4(255, 0, 0, 0), kNone, true, true, false),
      Adapter("eth0", MakeIpv4(192, 168, 10, 5), kMask24, MakeIpv4(192, 168, 10, 255)),
      Adapter("wlan0", MakeIpv4(172, 20, 0, 9), MakeIpv4(255, 255, 0, 0),
              MakeIpv4(172, 20, 255, 255)),
      Adapter("eth1", MakeIpv4(10, 9, 9, 9), kMask24, MakeIpv4(10, 9, 9, 255), false),
      Adapter("tun0", MakeIpv4(10, 8, 0, 2), MakeIpv4(255, 255, 255, 255), kNone, true, false,
              false),
  };
}

// Reads exactly four bytes, so a pointer into a datagram works as well as an array.
std::string Text(const uint8_t address[4]) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::vector<std::string> TargetTexts(const std::vector<DiscoveryTarget>& targets) {
  std::vector<std::string> texts;
  for (const DiscoveryTarget& target : targets) {
    texts.push_back(
        Text(target.target) + " <- " + Text(target.replyAddress) +
        (target.viaAdapter ? " via " + target.adapterName + " from " + Text(target.source) : ""));
  }
  return texts;
}

// Addresses added without a broadcast address ("ip addr add 10.77.0.1/24 dev
// eth1") get one worked out up to /30; what cannot be scanned says why.
TEST(Adapters, BroadcastWorkedOutOrTheReasonForNotScanning) {
  struct Case {
    const char* name;
    NetworkAdapter adapter;
    const char* line;
  };
  NetworkAdapter pointToPoint = Adapter("ppp0", MakeIpv4(10, 64, 0, 1), MakeIpv4(255, 255, 255, 0),
                                        kNone, true, false, false);
  pointToPoint.pointToPoint = true;
  const Case cases[] = {
      {"reported", Laptop()[1],
       "eth0 192.168.10.5 netmask 255.255.255.0 broadcast 192.168.10.255: scanned"},
      {"/24 without brd",
       Adapter("eth1", MakeIpv4(10, 77, 0, 1), kMask24, kNone, true, false, false),
       "eth1 10.77.0.1 netmask 255.255.255.0 broadcast 10.77.0.255 (worked out): scanned"},
      {"/30 without brd",
       Adapter("eth2", MakeIpv4(10, 1, 1, 5), MakeIpv4(255, 255, 255, 252), kNone, true, false,
               false),
       "eth2 10.1.1.5 netmask 255.255.255.252 broadcast 10.1.1.7 (worked out): scanned"},
      {"/16 without brd",
       Adapter("eth3", MakeIpv4(169, 254, 3, 4), MakeIpv4(255, 255, 0, 0), kNone, true, false,
               false),
       "eth3 169.254.3.4 netmask 255.255.0.0 broadcast 169.254.255.255 (worked out): scanned"},
      {"/31",
       Adapter("eth4", MakeIpv4(10, 2, 2, 0), MakeIpv4(255, 255, 255, 254), kNone, true, false,
               false),
       "eth4 10.2.2.0 netmask 255.255.255.254 broadcast none: not scanned (a /31 has no broadcast "
       "address)"},
      {"/32", Laptop()[4],
       "tun0 10.8.0.2 netmask 255.255.255.255 broadcast none: not scanned (a /32 has no broadcast "
       "address)"},
      {"point-to-point", pointToPoint,
       "ppp0 10.64.0.1 netmask 255.255.255.0 broadcast none: not scanned (point-to-point link, no "
       "subnet "
       "to broadcast in)"},
      {"down", Laptop()[3],
       "eth1 10.9.9.9 netmask 255.255.255.0 broadcast 10.9.9.255: not scanned (down)"},
      {"loopback", Laptop()[0],
       "lo 127.0.0.1 netmask 255.0.0.0 broadcast none: not scanned (loopback)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdapterReportLine(c.adapter), c.line) << c.name;
    // The colon matters: "scanned" alone would also be found in "not scanned". The same text thus
    // decides what UsableAdapters must return, and the report cannot disagree with the filter.
    const bool scanned = std::string(c.line).find(": scanned") != std::string::npos;
    EXPECT_EQ(UsableAdapters({c.adapter}).size(), scanned ? 1u : 0u) << c.name;
  }
  // The report line only shows the worked-out address; this checks that it is also stored in the
  // adapter handed on to the scan, and marked as such.
  const std::vector<NetworkAdapter> usable =
      UsableAdapters({Adapter("eth1", MakeIpv4(10, 77, 0, 1), kMask24, kNone, true, false, false)});
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(Text(usable[0].broadcast), "10.77.0.255");
  EXPECT_TRUE(usable[0].broadcastWorkedOut);
}

TEST(Adapters, OnlyThoseUpNotLoopbackWithABroadcastAddressAreUsable) {
  std::vector<std::string> names;
  // The adapter that is down and the /32 tunnel drop out along with loopback; the others keep
  // their order.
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
  // Without this, an empty system list would pass the loop above unnoticed.
  EXPECT_TRUE(loopbackSeen);
  // How many adapters come back depends on the machine, and there may be none, so only their
  // properties are checked.
  for (const NetworkAdapter& adapter : DiscoveryAdapters()) {
    EXPECT_FALSE(adapter.loopback) << adapter.name;
    EXPECT_TRUE(adapter.hasBroadcast) << adapter.name;
  }
}

TEST(Adapters, DiscoveryTargets) {
  // The host name's lookup result. It shows up in the expected targets only where neither an
  // adapter nor a given host address supplies one.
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
  // Same adapter name and broadcast address, other host address: it counts as a target of its own.
  // In the last case the list is eth0, this one and eth0 again; the exact repeat adds nothing, so
  // four targets come out instead of six.
  secondAddress.address[3] = 6;
  const Case cases[] = {
      {"each adapter its own broadcast and the limited one through it, with its address",
       true,
       false,
       "",
       laptop,
       {"192.168.10.255 <- 192.168.10.5",
        "255.255.255.255 <- 192.168.10.5 via eth0 from 192.168.10.5",
        "172.20.255.255 <- 172.20.0.9", "255.255.255.255 <- 172.20.0.9 via wlan0 from 172.20.0.9"}},
      {"the chosen adapter only",
       true,
       false,
       "wlan0",
       laptop,
       {"172.20.255.255 <- 172.20.0.9", "255.255.255.255 <- 172.20.0.9 via wlan0 from 172.20.0.9"}},
      {"a chosen adapter that is gone sends nothing", true, false, "eth7", laptop, {}},
      {"a given host address wins in the envelope, not in the source",
       true,
       true,
       "",
       laptop,
       {"192.168.10.255 <- 10.1.2.3", "255.255.255.255 <- 10.1.2.3 via eth0 from 192.168.10.5",
        "172.20.255.255 <- 10.1.2.3", "255.255.255.255 <- 10.1.2.3 via wlan0 from 172.20.0.9"}},
      {"no usable adapter: the limited broadcast, the looked-up address",
       true,
       false,
       "",
       {},
       {"255.255.255.255 <- 127.0.1.1"}},
      {"a given discovery address: that alone",
       false,
       false,
       "",
       laptop,
       {"10.1.255.255 <- 127.0.1.1"}},
      {"two addresses in one subnet: one query each",
       true,
       false,
       "",
       {laptop[0], secondAddress, laptop[0]},
       {"192.168.10.255 <- 192.168.10.5",
        "255.255.255.255 <- 192.168.10.5 via eth0 from 192.168.10.5",
        "192.168.10.255 <- 192.168.10.6",
        "255.255.255.255 <- 192.168.10.6 via eth0 from 192.168.10.6"}},
  };
  for (const Case& c : cases) {
    LinkConfig config;
    config.discoveryByAdapter = c.byAdapter;
    const uint8_t discovery[4] = {10, 1, 255, 255};
    std::copy(discovery, discovery + 4, config.discoveryAddress);
    config.hostAddressGiven = c.hostGiven;
    const uint8_t host[4] = {10, 1, 2, 3};
    // Filled in even when hostGiven is false, so the cases also show that the flag decides, not
    // the presence of an address.
    std::copy(host, host + 4, config.hostAddress);
    EXPECT_EQ(TargetTexts(DiscoveryTargetsFor(config, c.chosen, c.usable, lookedUp)), c.expected)
        << c.name;
  }
}

TEST(Adapters, DefaultHostAddress) {
  struct Case {
    const char* name;
    bool byAdapter;
    Ipv4Address discovery;
    // Null when the lookup gave no address.
    const uint8_t* lookedUp;
    std::vector<NetworkAdapter> all;
    const char* expected;
  };
  // Case stores a pointer, not a copy, so these arrays must outlive the loop that uses it.
  static const uint8_t kDebianName[4] = {127, 0, 1, 1};
  static const uint8_t kWlanName[4] = {172, 20, 0, 9};
  const Case cases[] = {
      {"the looked-up 127.0.1.1 gives way to the first adapter",
       true,
       {},
       kDebianName,
       Laptop(),
       "192.168.10.5"},
      {"a looked-up address that an adapter holds is kept",
       true,
       {},
       kWlanName,
       Laptop(),
       "172.20.0.9"},
      {"the adapter whose subnet holds the discovery address", false, MakeIpv4(172, 20, 255, 255),
       kDebianName, Laptop(), "172.20.0.9"},
      {"loopback discovery: the loopback address", false, MakeIpv4(127, 255, 255, 255), nullptr,
       Laptop(), "127.0.0.1"},
      {"no adapter: the looked-up address", true, {}, kDebianName, {Laptop()[0]}, "127.0.1.1"},
      {"an adapter without a broadcast address of its own is used",
       true,
       {},
       kDebianName,
       {Laptop()[0], Adapter("eth1", MakeIpv4(10, 77, 0, 1), kMask24, kNone, true, false, false)},
       "10.77.0.1"},
      {"never loopback while another adapter is up, even one a scan cannot use",
       true,
       {},
       kDebianName,
       {Laptop()[0], Laptop()[4]},
       "10.8.0.2"},
      {"no adapter, no name: nothing", true, {}, nullptr, {}, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    LinkConfig config;
    config.discoveryByAdapter = c.byAdapter;
    std::copy(c.discovery.data(), c.discovery.data() + 4, config.discoveryAddress);
    // A start value no case expects, so the last case proves that zeros are written and the output
    // is not just left alone.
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
  // A chosen adapter that is gone falls back to the first one here, while DiscoveryTargetsFor
  // sends nothing in that situation.
  SystemIpFor(config, "gone0", usable, host, address);
  EXPECT_EQ(Text(address), "192.168.10.5");
  // With no usable adapter the host address passed in is all that remains.
  SystemIpFor(config, "", {}, host, address);
  EXPECT_EQ(Text(address), "127.0.1.1");
  // From here on the given address wins even over an adapter chosen by name.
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
    // The base class sets the session up first; the link is then restarted so that the changed
    // configuration takes effect.
    LinkSession::SetUp();
    LinkConfig config = Config();
    config.hostAddressGiven = false;
    Restart(config);
  }
};

TEST_F(LookedUpHostSession, CommandEnvelopeCarriesTheConnectionsLocalAddress) {
  const Bytes frame = EncodeFrame(5, {1, 2});
  // Keeps the link's printed output out of the test log. The capture must be ended by
  // GetCapturedStdout before another one can start.
  testing::internal::CaptureStdout();
  DataWrite(peer_.Address().data(), 1, frame.data(), static_cast<int>(frame.size()));
  testing::internal::GetCapturedStdout();
  // The request reaches the peer on its own time, so wait up to five seconds; stopping here on
  // failure also keeps at(0) from throwing.
  ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
  const PeerRequest request = peer_.Requests().at(0);
  // Compared with the sender address the peer saw, not with a constant, so the check holds
  // whichever local address the system picks for the connection.
  EXPECT_EQ(Text(request.ReplyAddress().data()), Text(request.from.data()));
  EXPECT_EQ(request.Frame(), frame);
}

// The query through one adapter (the limited broadcast's path), here to a
// peer on loopback: the envelope carries the given address.
TEST_F(LookedUpHostSession, QueryThroughAnAdapterCarriesItsAddress) {
  std::vector<NetworkAdapter> all;
  ASSERT_EQ(NetworkAdapterList(&all), 0);
  const NetworkAdapter* loopback = nullptr;
  for (const NetworkAdapter& adapter : all) {
    // Points into all, which must stay unchanged while loopback is in use. If several entries
    // match, the last one is taken.
    if (adapter.loopback && adapter.address[0] == 127) loopback = &adapter;
  }
  ASSERT_NE(loopback, nullptr);
  // Differs from the source address passed below, so finding it in the envelope shows that the two
  // are kept apart.
  const uint8_t reply[4] = {10, 20, 30, 41};
  const QueryRule rule{1, 1, 0, 0, 0, {0, 0, 0, 0}};
  ASSERT_EQ(QuerySendVia(peer_.Address().data(), reply, loopback->address, loopback->index, &rule),
            0);
  Bytes datagram;
  // The exact length also keeps the reads below in bounds. The envelope takes the first 14 bytes,
  // with the reply address at 8 to 11 and the port at 12 and 13; the remaining 17 are the query's
  // frame.
  ASSERT_EQ(peer_.ReceiveDatagram(&datagram, 3000), 31);
  EXPECT_EQ(Text(datagram.data() + 8), "10.20.30.41");
  // The port is stored high byte first: bytes 0x12 0x34 would read as 0x1234.
  EXPECT_EQ((datagram[12] << 8) | datagram[13], LinkHostUdpPort());
  EXPECT_EQ(datagram[14 + 2], 254) << "the query's code";
}

TEST_F(LookedUpHostSession, GivenReplyAddressGoesIntoAQuery) {
  const uint8_t reply[4] = {10, 20, 30, 40};
  const QueryRule rule{};
  // Unlike QuerySendVia, this takes no source address or adapter index, only the address for the
  // envelope.
  ASSERT_EQ(QuerySendFrom(peer_.Address().data(), reply, &rule), 0);
  Bytes datagram;
  // More than 14 bytes means the whole envelope arrived with something behind it, which is enough
  // for the two reads below.
  ASSERT_GT(peer_.ReceiveDatagram(&datagram, 3000), 14);
  EXPECT_EQ(Text(datagram.data() + 8), "10.20.30.40");
  EXPECT_EQ((datagram[12] << 8) | datagram[13], LinkHostUdpPort());
}

}  // namespace
}  // namespace zentrel::test
