/*
 * Drives the link's socket layer over loopback: start-up, the envelope around each frame,
 * connecting, reading, and calls made while no listener is open. DataWrite sends to the device,
 * with 1 choosing TCP and 0 UDP; answers arrive at the host's own listeners, where DataRead or
 * DataReadFrom picks them up. The configuration and the listeners are shared by the whole process,
 * so LinkConfigure must come before NetworkInit, and NetworkClose and the default settings end
 * each test. Printed lines are captured because they are part of what is checked.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "link/link_utils.h"
#include "link/socket_port.h"
#include "link_session.h"

namespace zentrel::test {
namespace {

using TransportSession = LinkSession;

// Since 13 is odd, the bytes repeat only after 256 places, so lost or shifted bytes show up in a
// comparison.
Bytes Pattern(int count) {
  Bytes bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + 1);
  return bytes;
}

// Builds the expected bytes independently of the link: eight bytes of text, four of host address,
// two of port with the high byte first, then the frame from offset 14.
Bytes Envelope(const uint8_t host[4], uint16_t port, const Bytes& frame) {
  Bytes bytes(14 + frame.size());
  // The array also holds a terminating zero, hence the copy of exactly eight characters.
  const char magic[] = "IPTV_CMD";
  std::copy(magic, magic + 8, bytes.begin());
  std::copy(host, host + 4, bytes.begin() + 8);
  bytes[12] = static_cast<uint8_t>(port >> 8);
  bytes[13] = static_cast<uint8_t>(port & 0xFF);
  std::copy(frame.begin(), frame.end(), bytes.begin() + 14);
  return bytes;
}

// A TCP socket bound to a free loopback port: listening (backlog as given)
// or merely bound, so that connects to it are refused.
SocketHandle BoundTcp(const Ipv4Address& address, bool listen, int backlog = 1) {
  SocketHandle socket = SocketOpen(true);
  EXPECT_NE(socket, kNoSocket);
  // Port 0 lets the system choose a free port; callers learn it from SocketLocalPort.
  EXPECT_EQ(SocketBind(socket, address.data(), 0), 0);
  if (listen) {
    EXPECT_EQ(SocketListen(socket, backlog), 0);
  }
  // The caller owns the socket and has to close it.
  return socket;
}

// --- Start-up ----------------------------------------------------------------

TEST(NetworkInit, PrintsEveryStepAndTakesTheGivenHostAddress) {
  LinkConfig config;
  config.hostTcpPort = 0;
  config.hostUdpPort = 0;
  config.hostAddressGiven = true;
  const uint8_t host[4] = {10, 1, 2, 3};
  std::copy(host, host + 4, config.hostAddress);
  LinkConfigure(config);
  testing::internal::CaptureStdout();
  NetworkInit();
  const std::string out = testing::internal::GetCapturedStdout();
  // Address and ports are fetched while the link is still up, since the checks run only after it
  // has been closed.
  uint8_t address[4] = {};
  GetSystemIp(address);
  const uint16_t tcpPort = LinkHostTcpPort();
  const uint16_t udpPort = LinkHostUdpPort();
  NetworkClose();
  LinkConfigure(LinkConfig{});
  EXPECT_EQ(out,
            "\nInitialising Winsock...Initialised.\n"
            "TCP Socket Bind done\n"
            "Waiting for TCP incoming connections...\n"
            "UDP Socket Bind done\n"
            "Waiting for UDP incoming connections...\n"
            "DataIoMutex Init is Done\n");
  EXPECT_EQ(Bytes(address, address + 4), Bytes(host, host + 4));
  // The configuration asked for port 0, so the link must report the port the system really
  // assigned.
  EXPECT_NE(tcpPort, 0);
  EXPECT_NE(udpPort, 0);
}

struct BindFailureCase {
  const char* name;
  bool tcp;
  // The system's error number follows this text directly.
  const char* message;
};

void PrintTo(const BindFailureCase& c, std::ostream* os) { *os << c.name; }

class BindFailure : public ::testing::TestWithParam<BindFailureCase> {};

// A port held by another socket is reported and start-up goes on to the end.
TEST_P(BindFailure, IsReportedAndStartUpGoesOn) {
  const BindFailureCase& c = GetParam();
  SocketHandle holder = SocketOpen(c.tcp);
  const uint8_t any[4] = {0, 0, 0, 0};
  ASSERT_EQ(SocketBind(holder, any, 0), 0);
  // Linux lets TCP sockets that both set SO_REUSEADDR share a port as long as neither listens, so
  // a holder that was merely bound might not cause the conflict.
  if (c.tcp) {
    ASSERT_EQ(SocketListen(holder, 1), 0);
  }
  LinkConfig config;
  // Only the listener under test is given the occupied port; the other gets 0 and must open
  // normally.
  config.hostTcpPort = c.tcp ? SocketLocalPort(holder) : 0;
  config.hostUdpPort = c.tcp ? 0 : SocketLocalPort(holder);
  config.hostAddressGiven = true;
  LinkConfigure(config);
  // Taken after the holder is open, so the one extra descriptor expected below can only be the
  // listener that did bind.
  const int descriptorsBefore = OpenDescriptorCount();
  testing::internal::CaptureStdout();
  NetworkInit();
  const std::string out = testing::internal::GetCapturedStdout();
  // The listener that could not bind stays closed: not listening on a port
  // of the system's choosing, only the other listener holds a descriptor.
  EXPECT_FALSE(LinkListening(c.tcp ? 1 : 0));
  EXPECT_TRUE(LinkListening(c.tcp ? 0 : 1));
  if (descriptorsBefore >= 0) {
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore + 1);
  }
  testing::internal::CaptureStdout();
  uint8_t buffer[1500];
  // A read without a listener gives 0 like a silent second does; only the printed line tells them
  // apart, and no wait takes place.
  EXPECT_EQ(DataRead(c.tcp ? 1 : 0, buffer, sizeof buffer), 0);
  const std::string readOut = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(readOut, "ERROR at DataRead["), 1) << readOut;
  EXPECT_EQ(CountOf(readOut, "Select timeout"), 0) << readOut;
  NetworkClose();
  SocketClose(holder);
  LinkConfigure(LinkConfig{});
#ifdef _WIN32
  const std::string failure = std::string(c.message) + "10048";  // WSAEADDRINUSE
#else
  const std::string failure = std::string(c.message) + "98";  // EADDRINUSE
#endif
  const std::string done = c.tcp ? "TCP Socket Bind done\n" : "UDP Socket Bind done\n";
  const size_t failedAt = out.find(failure);
  ASSERT_NE(failedAt, std::string::npos) << out;
  // No newline separates the error number from the next line, and the "done" text appears even
  // though the bind failed.
  EXPECT_EQ(out.find(done), failedAt + failure.size());
  EXPECT_NE(out.find("DataIoMutex Init is Done\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    NetworkInit, BindFailure,
    ::testing::Values(BindFailureCase{"Tcp", true, "TCP Socket Bind failed with error code : "},
                      BindFailureCase{"Udp", false, "UDP Socket Bind failed with error code : "}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Envelope ----------------------------------------------------------------

struct EnvelopeCase {
  const char* name;
  bool tcp;
  // Bytes after the 14-byte envelope. With 8986 the whole message is 9000 bytes; with 0 it is the
  // bare envelope.
  int frameLength;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

// LinkSession already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class EnvelopeBytes : public LinkSession, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(EnvelopeBytes, CarryHostAddressListenerPortAndFrame) {
  const EnvelopeCase& c = GetParam();
  LinkConfig config = Config();
  const uint8_t host[4] = {192, 168, 1, 20};  // only carried, never addressed
  std::copy(host, host + 4, config.hostAddress);
  Restart(config);
  const Bytes frame = Pattern(c.frameLength);

  testing::internal::CaptureStdout();
  DataWrite(kDevice.data(), c.tcp ? 1 : 0, frame.data(), c.frameLength);
  const std::string out = testing::internal::GetCapturedStdout();

  Bytes received;
  if (c.tcp) {
    ASSERT_TRUE(peer_.WaitForRequests(1, 3000));
    received = peer_.Requests()[0].bytes;
    // The number is not a byte count: it is 1 for an empty frame and for 8986 bytes alike. The UDP
    // path prints nothing on success.
    EXPECT_EQ(out, "result = 1\n");
  } else {
    ASSERT_GT(peer_.ReceiveDatagram(&received, 3000), 0);
    EXPECT_EQ(out, "");
  }
  // Asked for only after Restart, which opens new listeners and may thereby change the ports.
  const uint16_t replyPort = c.tcp ? LinkHostTcpPort() : LinkHostUdpPort();
  ASSERT_EQ(received.size(), static_cast<size_t>(14 + c.frameLength));
  EXPECT_EQ(received, Envelope(host, replyPort, frame));
  // With equal ports the comparison above could not notice an envelope that names the wrong
  // listener.
  EXPECT_NE(LinkHostTcpPort(), LinkHostUdpPort());
}

INSTANTIATE_TEST_SUITE_P(Transport, EnvelopeBytes,
                         ::testing::Values(EnvelopeCase{"TcpTenByteFrame", true, 10},
                                           EnvelopeCase{"UdpTenByteFrame", false, 10},
                                           EnvelopeCase{"TcpNoFrame", true, 0},
                                           EnvelopeCase{"TcpFrameFillsSendBuffer", true, 8986},
                                           EnvelopeCase{"UdpFrameFillsSendBuffer", false, 8986}),
                         [](const auto& info) { return std::string(info.param.name); });

// The discovery query goes to a broadcast address, which the system refuses
// unless the sending socket has broadcasting enabled.
TEST_F(TransportSession, DatagramToBroadcastAddressIsSent) {
  // Bound to all addresses, because on Linux a socket bound to a single unicast address is not
  // given broadcast datagrams.
  SocketHandle listener = SocketOpen(false);
  const uint8_t any[4] = {0, 0, 0, 0};
  ASSERT_EQ(SocketBind(listener, any, 0), 0);
  LinkConfig config = Config();
  // Sends the link's datagrams to this listener instead of the scripted peer.
  config.deviceUdpPort = SocketLocalPort(listener);
  Restart(config);
  const uint8_t broadcast[4] = {127, 255, 255, 255};
  const Bytes frame = EncodeFrame(254, {});
  testing::internal::CaptureStdout();
  DataWrite(broadcast, 0, frame.data(), static_cast<int>(frame.size()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  ASSERT_EQ(SocketWaitReadable(listener, 3000), 1);
  uint8_t buffer[1500];
  const int n = SocketReceiveFrom(listener, buffer, sizeof buffer, nullptr, nullptr);
  SocketClose(listener);
  // A failed receive gives a negative count; turning it into 0 yields an empty range and an
  // ordinary mismatch instead of an invalid one.
  EXPECT_EQ(Bytes(buffer, buffer + (n > 0 ? n : 0)),
            Envelope(kHost.data(), LinkHostUdpPort(), frame));
}

class OversizeFrame : public LinkSession, public ::testing::WithParamInterface<bool> {};

TEST_P(OversizeFrame, IsRefusedBeforeAnyConnection) {
  const bool tcp = GetParam();
  // 8987 bytes, one more than a frame may have.
  const Bytes frame = Pattern(kMaxFrameToSend + 1);
  testing::internal::CaptureStdout();
  DataWrite(kDevice.data(), tcp ? 1 : 0, frame.data(), static_cast<int>(frame.size()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Send failed\n");
  Bytes datagram;
  if (tcp) {
    // Nothing arriving can only be shown by waiting, so half a second stands for "not sent".
    EXPECT_FALSE(peer_.WaitForRequests(1, 500));
  } else {
    EXPECT_EQ(peer_.ReceiveDatagram(&datagram, 500), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transport, OversizeFrame, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "Udp"); });

// --- Connecting ----------------------------------------------------------------

TEST_F(TransportSession, RefusedConnectPrintsConnectError) {
  // Keeping the port bound without listening makes the refusal certain: no other program can take
  // the port and answer there.
  SocketHandle closed = BoundTcp(kDevice, false);
  LinkConfig config = Config();
  config.deviceTcpPort = SocketLocalPort(closed);
  Restart(config);
  const Bytes frame = EncodeFrame(4, {1});
  testing::internal::CaptureStdout();
  const int sent = DataWrite(kDevice.data(), 1, frame.data(), static_cast<int>(frame.size()));
  const std::string out = testing::internal::GetCapturedStdout();
  SocketClose(closed);
  EXPECT_EQ(out, "connect error\n");
  // The failure also reaches the caller, not just the log.
  EXPECT_EQ(sent, -1);
}

// A device whose listener drops the SYN never completes the connect; the
// attempt must end after about a second instead of the system's minutes.
TEST_F(TransportSession, SilentConnectEndsAfterAboutASecond) {
  SocketHandle full = BoundTcp(kDevice, true, 0);
  const uint16_t port = SocketLocalPort(full);
  // One connection fills a queue of backlog 0; later SYNs are dropped.
  SocketHandle first = SocketOpen(true);
  ASSERT_EQ(SocketConnectWithin(first, kDevice.data(), port, 1000), 0);
  // Readable means the connection has reached the queue. Without this wait the attempt under test
  // might still find room.
  ASSERT_EQ(SocketWaitReadable(full, 1000), 1);
  LinkConfig config = Config();
  config.deviceTcpPort = port;
  Restart(config);
  const Bytes frame = EncodeFrame(4, {1});
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  DataWrite(kDevice.data(), 1, frame.data(), static_cast<int>(frame.size()));
  const double seconds = SecondsSince(start);
  const std::string out = testing::internal::GetCapturedStdout();
  SocketClose(first);
  SocketClose(full);
  EXPECT_EQ(out, "connect error\n");
  // The lower bound tells a timed-out attempt from a refused one, which prints the same line but
  // returns at once.
  EXPECT_GE(seconds, 0.8);
  EXPECT_LT(seconds, 4.0);
}

// --- Reading -------------------------------------------------------------------

TEST_F(TransportSession, SilentUdpReadReturnsZeroAfterASecond) {
  uint8_t buffer[1500];
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  const int n = DataRead(0, buffer, sizeof buffer);
  const double seconds = SecondsSince(start);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "Select timeout\n");
  // Shows that the read really waited; the upper bound leaves room for a busy machine.
  EXPECT_GE(seconds, 0.8);
  EXPECT_LT(seconds, 3.0);
}

TEST_F(TransportSession, UdpReadReturnsOneDatagram) {
  SocketHandle sender = SocketOpen(false);
  ASSERT_EQ(SocketBind(sender, kDevice.data(), 0), 0);
  const Bytes first = EncodeFrame(255, Pattern(44));
  const Bytes second = EncodeFrame(255, Pattern(3));
  // Both datagrams are queued before the first read, so a read that took more than one would be
  // caught: the first must give 44 + 7 = 51 bytes and the second 3 + 7 = 10.
  ASSERT_EQ(SocketSendTo(sender, first.data(), static_cast<int>(first.size()), kHost.data(),
                         LinkHostUdpPort()),
            static_cast<int>(first.size()));
  ASSERT_EQ(SocketSendTo(sender, second.data(), static_cast<int>(second.size()), kHost.data(),
                         LinkHostUdpPort()),
            static_cast<int>(second.size()));
  SocketClose(sender);
  uint8_t buffer[1500];
  int n = DataRead(0, buffer, sizeof buffer);
  ASSERT_EQ(n, static_cast<int>(first.size()));
  EXPECT_EQ(Bytes(buffer, buffer + n), first);
  n = DataRead(0, buffer, sizeof buffer);
  ASSERT_EQ(n, static_cast<int>(second.size()));
  EXPECT_EQ(Bytes(buffer, buffer + n), second);
}

// Answer connections, in the order they arrive, and what each read of the
// TCP listener must return.
struct SenderCase {
  const char* name;
  std::vector<Ipv4Address> senders;  // 300 ms apart
  bool expectDevice;                 // DataReadFrom with the device, else DataRead
  std::vector<int> reads;            // index of the sender whose bytes a read returns, -1: 0 bytes
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class SenderCheck : public LinkSession, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(SenderCheck, OnlyTheExpectedPeerIsRead) {
  const SenderCase& c = GetParam();
  std::vector<PeerReply> replies;
  for (size_t i = 0; i < c.senders.size(); ++i) {
    PeerReply reply;
    // The data byte names the sender, 0xA0 for the first and 0xA1 for the second, so the bytes
    // read show whose answer it was.
    reply.bytes = EncodeFrame(5, {static_cast<uint8_t>(0xA0 + i)});
    reply.from = c.senders[i];
    reply.delayMs = i == 0 ? 0 : 300;
    replies.push_back(reply);
  }
  peer_.Script(replies);
  const Bytes request = EncodeFrame(4, {});
  // The peer plays its script in response to this request.
  DataWrite(kDevice.data(), 1, request.data(), static_cast<int>(request.size()));
  for (size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    uint8_t buffer[1500];
    // DataReadFrom is told whose answer to accept; DataRead takes the first peer that connects,
    // even a stranger.
    const int n = c.expectDevice ? DataReadFrom(1, buffer, sizeof buffer, kDevice.data())
                                 : DataRead(1, buffer, sizeof buffer);
    if (c.reads[i] < 0) {
      EXPECT_EQ(n, 0);
    } else {
      ASSERT_GT(n, 0);
      EXPECT_EQ(Bytes(buffer, buffer + n), replies[static_cast<size_t>(c.reads[i])].bytes);
    }
  }
  // The peer may still be finishing its last answer after the final read, so its records are
  // looked at only once they are all there.
  ASSERT_TRUE(peer_.WaitForReplies(c.senders.size(), 3000));
  for (const auto& record : peer_.Replies()) EXPECT_TRUE(record.connected);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, SenderCheck,
    ::testing::Values(
        SenderCase{"DeviceIsRead", {kDevice}, true, {0}},
        // The stranger does not end the read: the device's
        // answer 300 ms later is read within the same second.
        SenderCase{"StrangerIsClosedUnreadWithinTheDevicesRead", {kStranger, kDevice}, true, {1}},
        SenderCase{"AnyPeerWithoutExpectation", {kStranger}, false, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One receive per connection: what has not arrived by then is lost.
TEST_F(TransportSession, AnswerIsCutToWhatTheOneReceiveFinds) {
  PeerReply reply;
  reply.bytes = EncodeFrame(5, Pattern(20));
  reply.from = kDevice;
  // Four of the 27 bytes go out first and the other 23 follow 600 ms later, after the single
  // receive has returned.
  reply.pauseAfterBytes = 4;
  reply.pauseMs = 600;
  peer_.Script({reply});
  const Bytes request = EncodeFrame(4, {});
  DataWrite(kDevice.data(), 1, request.data(), static_cast<int>(request.size()));
  uint8_t buffer[1500];
  const int n = DataReadFrom(1, buffer, sizeof buffer, kDevice.data());
  ASSERT_EQ(n, 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(reply.bytes.begin(), reply.bytes.begin() + 4));
}

// A peer that connects and stays silent must not hold the reader for long.
TEST_F(TransportSession, SilentAnswerConnectionEndsTheReadAfterAboutASecond) {
  PeerReply reply;
  reply.bytes = EncodeFrame(5, {1});
  reply.from = kDevice;
  // The pause comes before the first byte, so the peer is connected but silent. Its 4 s exceed the
  // upper bound below, so a reader that waited for the data would fail.
  reply.pauseAfterBytes = 0;
  reply.pauseMs = 4000;
  peer_.Script({reply});
  const Bytes request = EncodeFrame(4, {});
  DataWrite(kDevice.data(), 1, request.data(), static_cast<int>(request.size()));
  // The clock starts once the peer has the request, which keeps the time for sending it out of the
  // measurement.
  ASSERT_TRUE(peer_.WaitForRequests(1, 3000));
  uint8_t buffer[1500];
  const auto start = Clock::now();
  const int n = DataReadFrom(1, buffer, sizeof buffer, kDevice.data());
  const double seconds = SecondsSince(start);
  // Negative, unlike the 0 of a read to which nobody connected.
  EXPECT_LT(n, 0);
  EXPECT_GE(seconds, 0.8);
  EXPECT_LT(seconds, 2.5);
}

// --- Listeners that are not open ---------------------------------------------

#ifdef _WIN32
// Both cases put a socket on descriptor 0 and exhaust the descriptor limit:
// POSIX descriptors.  Winsock sockets are handles, never 0.
TEST_F(TransportSession, ClosedListenersAreNotDescriptorZero) {
  GTEST_SKIP() << "needs POSIX descriptors (dup2 onto descriptor 0)";
}
TEST(NetworkInit, ListenersThatNeverOpenedAreNotDescriptorZero) {
  GTEST_SKIP() << "needs POSIX descriptors (dup2, RLIMIT_NOFILE)";
}
#else
// Puts a listening socket with one pending connection on descriptor 0 for
// the life of the object, so that a link mistaking "no listener" for
// descriptor 0 would accept that connection.
class DecoyOnStandardInput {
 public:
  DecoyOnStandardInput() {
    // Gives -1 if descriptor 0 was not open; the destructor then closes 0 instead of restoring it.
    saved_ = ::dup(0);
    SocketHandle listener = BoundTcp(kHost, true);
    client_ = SocketOpen(true);
    EXPECT_EQ(SocketConnectWithin(client_, kHost.data(), SocketLocalPort(listener), 1000), 0);
    EXPECT_EQ(::dup2(static_cast<int>(listener), 0), 0);
    // Descriptor 0 still refers to the same listening socket, so closing this number does not end
    // it.
    SocketClose(listener);
    // Waits until the connection is pending; otherwise StillPending could be false without anyone
    // having accepted it.
    EXPECT_EQ(SocketWaitReadable(0, 1000), 1);
  }
  ~DecoyOnStandardInput() {
    SocketClose(client_);
    // Restoring by dup2 also closes the decoy listener, since it replaces whatever descriptor 0
    // refers to.
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    } else {
      ::close(0);
    }
  }
  // True while the connection is still waiting on descriptor 0.
  bool StillPending() const { return SocketWaitReadable(0, 0) == 1; }

 private:
  int saved_ = -1;
  SocketHandle client_ = kNoSocket;
};

TEST_F(TransportSession, ClosedListenersAreNotDescriptorZero) {
  // Closed by hand here, and once more by TearDown, so NetworkClose has to bear being called
  // twice.
  NetworkClose();
  DecoyOnStandardInput decoy;
  uint8_t buffer[1500];
  EXPECT_EQ(DataRead(1, buffer, sizeof buffer), 0);
  EXPECT_EQ(DataRead(0, buffer, sizeof buffer), 0);
  EXPECT_TRUE(decoy.StillPending());
}

// Lowers the descriptor limit to what is in use and fills every hole below
// it, so that the next socket cannot be created.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // The limit is one above the highest number in use: with 7 as the highest it becomes 8,
    // leaving 0 to 7. Only the soft limit is lowered, so the destructor may raise it again without
    // privileges.
    low.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 1);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Each open takes the lowest free number, so the loop plugs the holes and stops at the first
    // failure, when none is left.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~DescriptorsExhausted() {
    for (int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static int HighestDescriptor() {
    // Starts at the standard error descriptor, so the limit never drops below 3.
    int highest = 2;
    for (int fd = 0; fd < 4096; ++fd) {
      // F_GETFD fails on a number that is not open and changes nothing on one that is.
      if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
    }
    return highest;
  }
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(NetworkInit, ListenersThatNeverOpenedAreNotDescriptorZero) {
  // Set up before the descriptors run out, because it needs several itself.
  DecoyOnStandardInput decoy;
  LinkConfig config;
  config.hostTcpPort = 0;
  config.hostUdpPort = 0;
  config.hostAddressGiven = true;
  LinkConfigure(config);
  // GoogleTest captures into a temporary file and needs descriptors both to start and to read it
  // back, so both calls stay outside the exhausted block.
  testing::internal::CaptureStdout();
  // Start at -1, so that the expected 0 can only come from the reads themselves.
  int tcpRead = -1;
  int udpRead = -1;
  {
    DescriptorsExhausted exhausted;
    NetworkInit();
    uint8_t buffer[1500];
    tcpRead = DataRead(1, buffer, sizeof buffer);
    udpRead = DataRead(0, buffer, sizeof buffer);
    const Bytes frame = EncodeFrame(4, {});
    // Sending needs a new socket of its own, which fails too and adds the lines about the TCP
    // socket and the connect.
    DataWrite(kDevice.data(), 1, frame.data(), static_cast<int>(frame.size()));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  NetworkClose();
  LinkConfigure(LinkConfig{});
  EXPECT_EQ(tcpRead, 0);
  EXPECT_EQ(udpRead, 0);
  EXPECT_TRUE(decoy.StillPending());
  // 24 is EMFILE on Linux. Two such lines come from the two listeners, two DataRead errors from
  // the two reads, and one further socket error from the send.
  EXPECT_EQ(CountOf(out, "Could not create socket : 24"), 2) << out;
  EXPECT_EQ(CountOf(out, "ERROR at DataRead["), 2) << out;
  EXPECT_EQ(CountOf(out, "Select timeout"), 0) << out;
  EXPECT_EQ(CountOf(out, "Could not create TCP socket : 24"), 1) << out;
  EXPECT_EQ(CountOf(out, "connect error\n"), 1) << out;
}

#endif  // _WIN32

}  // namespace
}  // namespace zentrel::test
