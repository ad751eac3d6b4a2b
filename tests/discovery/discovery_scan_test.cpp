// The scan against a scripted peer: the query bytes it sends, and how it
// treats reply datagrams crafted byte for byte.
#include "discovery/discovery_scan.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "discovery/device_registry.h"
#include "link/link_config.h"
#include "link/link_utils.h"
#include "support/peer_link_fixture.h"

namespace zentrel {
namespace {

using test::Bytes;
using test::EncodeFrame;

// The name has to fit in 32 bytes, as memcpy is not bounded here. The words are the same in all
// records, so two of them differ only by what the caller passes.
Bytes Record(const std::string& name, uint8_t lastOctet, uint8_t kind, uint8_t tail0 = 0) {
  DeviceInfo record{};
  std::memcpy(record.deviceName, name.data(), name.size());
  const uint8_t ip[4] = {192, 168, 7, lastOctet};
  std::memcpy(record.deviceIp, ip, 4);
  record.wordA = 0x0102;
  record.wordB = 0x0304;
  record.deviceKind = kind;
  record.tail[0] = tail0;
  Bytes bytes(kDeviceInfoSize);
  DeviceInfoToReply(record, bytes.data());
  return bytes;
}

Bytes ReplyFrame(const Bytes& record) { return EncodeFrame(kCodeQueryReply, record); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> Names(int kind) {
  DeviceArray array{nullptr, 0};
  DeviceInfoGetAll(kind, &array);
  std::vector<std::string> names;
  for (int i = 0; i < array.count; ++i) {
    const char* text = reinterpret_cast<const char*>(array.items[i].deviceName);
    names.emplace_back(text, strnlen(text, 32));
  }
  DeviceArrayFree(&array);
  return names;
}

class DiscoveryScan : public test::PeerLinkTest {
 protected:
  void SetUp() override {
    PeerLinkTest::SetUp();
    DeviceInfoClear(1);
    DeviceInfoClear(0);
  }
  void TearDown() override {
    // The thread uses the peer, so it has to end before the base class tears down, and destroying
    // a std::thread that is still joinable would end the program.
    if (sender_.joinable()) sender_.join();
    DeviceInfoClear(1);
    DeviceInfoClear(0);
    PeerLinkTest::TearDown();
  }

  // Answers the first query the peer sees with these datagrams, sent to the
  // host's UDP listener in order.
  void ReplyToQueryWith(std::vector<Bytes> datagrams) {
    // Call this before DeviceScan, which only returns when the scan is over. The port is read
    // here, on the test's own thread, and copied into the lambda.
    const uint16_t hostPort = LinkHostUdpPort();
    sender_ = std::thread([this, hostPort, datagrams = std::move(datagrams)] {
      Bytes query;
      // Without a query the thread gives up after 5 s, so the join in TearDown does not wait
      // forever.
      if (peer_.ReceiveDatagram(&query, 5000) <= 0) return;
      SocketHandle socket = SocketOpen(false);
      const uint8_t host[4] = {127, 0, 0, 1};
      // One send per element, so the datagram boundaries written in a test case are the ones the
      // scan receives.
      for (const Bytes& datagram : datagrams) {
        SocketSendTo(socket, datagram.data(), static_cast<int>(datagram.size()), host, hostPort);
      }
      SocketClose(socket);
    });
  }

  std::thread sender_;
};

struct QueryCase {
  const char* title;
  int scanKind;
  Bytes data;
  uint8_t dataSum;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.title; }

class DiscoveryQuery : public DiscoveryScan, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(DiscoveryQuery, OneCycleSendsOneQueryDatagramBehindTheEnvelope) {
  DeviceScan(GetParam().scanKind, 0);
  Bytes datagram;
  ASSERT_GT(peer_.ReceiveDatagram(&datagram, 1000), 0);
  // The envelope is 14 bytes: an 8-letter tag, the host address and the UDP port, high byte first.
  // With 6 header bytes, 10 data bytes and their sum that makes 31.
  Bytes expected = {'I',
                    'P',
                    'T',
                    'V',
                    '_',
                    'C',
                    'M',
                    'D',
                    127,
                    0,
                    0,
                    1,
                    static_cast<uint8_t>(LinkHostUdpPort() >> 8),
                    static_cast<uint8_t>(LinkHostUdpPort() & 0xFF)};
  // Code 254, length 11, header sum 0x09, the ten query bytes, their sum.
  const Bytes head = {0x74, 0x00, 0xFE, 0x00, 0x0B, 0x09};
  // The header sum leaves out the first byte: 0x00 + 0xFE + 0x00 + 0x0B = 0x109, of which 0x09 is
  // kept. The length 11 counts the data sum as well as the ten bytes.
  expected.insert(expected.end(), head.begin(), head.end());
  expected.insert(expected.end(), GetParam().data.begin(), GetParam().data.end());
  expected.push_back(GetParam().dataSum);
  EXPECT_EQ(datagram, expected);
  EXPECT_EQ(datagram.size(), 31u);
  Bytes more;
  EXPECT_EQ(peer_.ReceiveDatagram(&more, 200), -1) << "a 0 ms scan runs one cycle";
}

INSTANTIATE_TEST_SUITE_P(
    ScanKinds, DiscoveryQuery,
    ::testing::Values(QueryCase{"Receivers", 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
                      QueryCase{"Transmitters", 1, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
                      QueryCase{"AllDevices", kScanAllKinds, Bytes(10, 0), 0},
                      QueryCase{"AnyOtherKindAsksForAll", 9, Bytes(10, 0), 0}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.title; });

TEST(DiscoveryQueryBytes, FieldsTakeTheirLowBytesHighByteFirst) {
  QueryRule rule{0x101, 0x201, 0x1FF, 0x12345, 0x3AB, {1, 2, 3, 4}};
  uint8_t bytes[10];
  // 0x101 and 0x201 both become 01, 0x1FF becomes FF, 0x12345 loses its top digit and goes out as
  // 23 45, and 0x3AB becomes AB. The last four bytes pass unchanged.
  QueryRuleBytes(rule, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 10), (Bytes{0x01, 0x01, 0xFF, 0x23, 0x45, 0xAB, 1, 2, 3, 4}));
}

struct ReplyCase {
  const char* title;
  std::vector<Bytes> datagrams;
  std::vector<std::string> transmitters;  // expected, in list order
  std::vector<std::string> receivers;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.title; }

// The data sum is the frame's last byte; flipping one bit makes it wrong whatever it was.
Bytes WithBadDataSum(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

// Index 5 is the header sum, behind the first byte, two code bytes and two length bytes.
Bytes WithBadHeaderSum(Bytes frame) {
  frame[5] ^= 0x01;
  return frame;
}

Bytes Head(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }
Bytes Rest(const Bytes& bytes, size_t from) { return Bytes(bytes.begin() + from, bytes.end()); }

class DiscoveryReplies : public DiscoveryScan, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DiscoveryReplies, ListsWhatTheDatagramsCarry) {
  ReplyToQueryWith(GetParam().datagrams);
  DeviceScan(kScanAllKinds, 0);
  EXPECT_EQ(Names(1), GetParam().transmitters);
  EXPECT_EQ(Names(0), GetParam().receivers);
  // Whatever the last datagram left behind, the decoder has to be hunting for a new frame and hold
  // no body buffer, or later input would be taken as the rest of an old frame.
  const DecoderChannel& channel = DecoderChannelState(kUdpChannel);
  EXPECT_EQ(channel.state, HuntStart);
  EXPECT_EQ(channel.body, nullptr);
}

// The names are in alphabetical order, and the case that sends bravo before alpha shows that the
// lists are sorted.
const Bytes kTxA = Record("alpha", 1, kKindTransmitter);
const Bytes kTxB = Record("bravo", 2, kKindTransmitter);
const Bytes kRxC = Record("charlie", 3, kKindReceiver);

// A reply frame here is 6 + 44 + 1 = 51 bytes. Cut after 20, it holds the header and 14 record
// bytes; cut after 30, it holds 24. The header announcing 65535 bytes carries a correct sum (4 *
// 0xFF = 0x3FC, low byte FC), so the sum gives no reason to reject it, and the wait for its body
// must end with the datagram. Likewise the 43-byte record comes in a well-formed frame, and only
// its size keeps it off the lists.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, DiscoveryReplies,
    ::testing::Values(
        ReplyCase{"EachKindInItsListSortedAtTheEnd",
                  {ReplyFrame(kTxB), ReplyFrame(kRxC), ReplyFrame(kTxA)},
                  {"alpha", "bravo"},
                  {"charlie"}},
        ReplyCase{"SameRecordTwiceListedOnce", {ReplyFrame(kTxA), ReplyFrame(kTxA)}, {"alpha"}, {}},
        ReplyCase{"RecordsDifferingOnlyInTailBothListed",
                  {ReplyFrame(kTxA), ReplyFrame(Record("alpha", 1, kKindTransmitter, 9))},
                  {"alpha", "alpha"},
                  {}},
        ReplyCase{"KindTwoNotListed", {ReplyFrame(Record("odd", 4, 2))}, {}, {}},
        ReplyCase{"TwoFramesInOneDatagramAddOnlyTheFirst",
                  {Concat(ReplyFrame(kTxB), ReplyFrame(kTxA))},
                  {"bravo"},
                  {}},
        ReplyCase{"BadDataSumAfterGoodReplyAddsNothing",
                  {ReplyFrame(kTxA), WithBadDataSum(ReplyFrame(kTxB))},
                  {"alpha"},
                  {}},
        ReplyCase{"BadHeaderSumAddsNothing", {WithBadHeaderSum(ReplyFrame(kTxA))}, {}, {}},
        ReplyCase{"OwnQueryAndOtherCodesIgnored",
                  {EncodeFrame(kCodeQuery, Bytes(10, 0)), EncodeFrame(2, kTxA)},
                  {},
                  {}},
        ReplyCase{"RecordShorterThanFortyFourBytesDropped", {ReplyFrame(Head(kTxA, 43))}, {}, {}},
        // A reply is one frame in one datagram: halves are not joined.
        ReplyCase{"FrameSplitOverTwoDatagramsIsDropped",
                  {Head(ReplyFrame(kTxA), 20), Rest(ReplyFrame(kTxA), 20), ReplyFrame(kTxB)},
                  {"bravo"},
                  {}},
        // From anyone: a header announcing 65535 bytes must not swallow the
        // replies behind it.
        ReplyCase{"StrayHeaderAnnouncingAFullFrameHidesNothing",
                  {{0x74, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC},
                   ReplyFrame(kTxB),
                   ReplyFrame(kRxC),
                   ReplyFrame(kTxA)},
                  {"alpha", "bravo"},
                  {"charlie"}},
        ReplyCase{"DatagramEndingInsideAFrameLeavesNothingForTheNext",
                  {Head(ReplyFrame(kTxA), 30), ReplyFrame(kTxB)},
                  {"bravo"},
                  {}},
        ReplyCase{"DatagramEndingInsideAFrameLeavesAClearChannel",
                  {ReplyFrame(kRxC), Head(ReplyFrame(kTxA), 30)},
                  {},
                  {"charlie"}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.title; });

// Junk datagrams every 0.8 s never leave a silent second: the cycles end by
// their time instead, within twice the scan's nominal length (two cycles of
// at least a second each for 999 ms).
TEST_F(DiscoveryScan, JunkTrickleCannotStretchTheScan) {
  std::atomic<bool> stop{false};
  const uint16_t hostPort = LinkHostUdpPort();
  std::thread trickle([&] {
    SocketHandle socket = SocketOpen(false);
    const uint8_t host[4] = {127, 0, 0, 1};
    // The junk ends like the start of a frame, 0x74 0x00, so it also leaves the decoder with an
    // unfinished header.
    const Bytes junk = {0x55, 0x74, 0x00};
    // 40 rounds of 0.8 s are about 32 s, so the sender ends on its own even if the scan hangs.
    // Sleeping in slices of 100 ms lets it see stop soon.
    for (int i = 0; i < 40 && !stop.load(); ++i) {
      SocketSendTo(socket, junk.data(), static_cast<int>(junk.size()), host, hostPort);
      for (int slice = 0; slice < 8 && !stop.load(); ++slice) SleepMs(100);
    }
    SocketClose(socket);
  });
  const auto started = std::chrono::steady_clock::now();
  DeviceScan(kScanAllKinds, 999);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stop = true;
  trickle.join();
  // The lower limit allows 0.1 s of timer error under two full seconds. The upper one is twice the
  // nominal two seconds plus 1.5 s of slack.
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 4.0 + 1.5);
  EXPECT_EQ(DecoderChannelState(kUdpChannel).state, HuntStart);
}

TEST_F(DiscoveryScan, NegativeTimeSendsNothingButSortsAndResetsTheChannel) {
  // Stored in the wrong order, so alpha before bravo below shows that DeviceScan sorts even when
  // it sends nothing.
  for (const Bytes& record : {kTxB, kTxA}) {
    CommandSet reply{kCodeQueryReply, const_cast<uint8_t*>(record.data()),
                     static_cast<int32_t>(record.size()), 0};
    DeviceInfoAdd(&reply);
  }
  // Six header bytes and four data bytes: enough for the decoder to take the header and wait in
  // ReadBody, the state the scan has to clear.
  const Bytes partial = Head(ReplyFrame(kTxA), 10);
  CommandSet scratch{};
  int consumed = 0;
  ASSERT_EQ(CommandDecode(kUdpChannel, partial.data(), static_cast<int>(partial.size()), 0,
                          &scratch, &consumed),
            0);
  ASSERT_EQ(DecoderChannelState(kUdpChannel).state, ReadBody);

  const auto started = std::chrono::steady_clock::now();
  DeviceScan(kScanAllKinds, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900))
      << "no cycle means no one-second listening";
  Bytes datagram;
  EXPECT_EQ(peer_.ReceiveDatagram(&datagram, 200), -1);
  EXPECT_EQ(Names(1), (std::vector<std::string>{"alpha", "bravo"}));
  EXPECT_EQ(DecoderChannelState(kUdpChannel).state, HuntStart);
  EXPECT_EQ(DecoderChannelState(kUdpChannel).body, nullptr);
}

}  // namespace
}  // namespace zentrel
