/*
 * Plays both ends of a bare request and answer over plain sockets. Constructing a peer opens its
 * listener and starts a thread, which takes one connection at a time, drains it to its end and
 * then sends the answer over a second connection to the host. BaselineTransaction is the host's
 * half and runs in the caller's thread. The destructor raises the stop flag and joins the thread
 * before it closes the listener, because the thread still uses that socket until it ends.
 */
#include "baseline_peer.h"

namespace zentrel::bench {

// The length field counts the data and the sum byte after it, hence n + 1; both sums wrap at 256.
// Code 0x0102 with data 05 06 gives 74 01 02 00 03 06 05 06 0B: 06 sums the four bytes after the
// start byte, 0B the data. Empty data gives length 1 and a sum of 0.
std::vector<uint8_t> FrameOf(uint16_t code, const std::vector<uint8_t>& data) {
  const int n = static_cast<int>(data.size());
  std::vector<uint8_t> frame = {0x74, uint8_t(code >> 8), uint8_t(code), uint8_t((n + 1) >> 8),
                                uint8_t(n + 1)};
  frame.push_back(uint8_t(frame[1] + frame[2] + frame[3] + frame[4]));
  uint8_t sum = 0;
  for (uint8_t byte : data) {
    frame.push_back(byte);
    sum = uint8_t(sum + byte);
  }
  frame.push_back(sum);
  return frame;
}

BaselinePeer::BaselinePeer(const uint8_t peerAddress[4], const uint8_t hostAddress[4],
                           uint16_t hostPort, std::vector<uint8_t> answer, uint16_t listenPort)
    : hostPort_(hostPort), answer_(std::move(answer)) {
  for (int i = 0; i < 4; ++i) {
    peerAddress_[i] = peerAddress[i];
    hostAddress_[i] = hostAddress[i];
  }
  listener_ = SocketOpen(true);
  SocketSetReuseAddress(listener_);
  SocketBind(listener_, peerAddress_, listenPort);
  SocketListen(listener_, 16);
  // Read back from the socket, since listenPort may be 0.
  port_ = SocketLocalPort(listener_);
  thread_ = std::thread([this] { Serve(); });
}

BaselinePeer::BaselinePeer(const uint8_t peerAddress[4], const uint8_t hostAddress[4],
                           uint16_t hostPort, std::map<uint16_t, std::vector<uint8_t>> answerData,
                           uint16_t listenPort)
    : BaselinePeer(peerAddress, hostAddress, hostPort, std::vector<uint8_t>{}, listenPort) {
  answerData_ = std::move(answerData);
  byCode_ = true;
}

BaselinePeer::~BaselinePeer() {
  stop_ = true;
  thread_.join();
  SocketClose(listener_);
}

void BaselinePeer::Serve() {
  uint8_t buffer[16384];
  while (!stop_) {
    // The short wait brings an idle thread back to look at stop_, so the destructor's join is not
    // held up by a missing request.
    if (SocketWaitReadable(listener_, 100) <= 0) continue;
    SocketHandle connection = SocketAccept(listener_, nullptr);
    if (connection == kNoSocket) continue;
    // Read the whole request, as a device must before it can answer.
    size_t have = 0;
    for (;;) {
      const int got =
          SocketReceive(connection, buffer + have, static_cast<int>(sizeof buffer - have));
      if (got <= 0) break;
      have += static_cast<size_t>(got);
      // A full buffer would leave the next receive no room. Starting over keeps the draining
      // going, at the price of the bytes read before.
      if (have == sizeof buffer) have = 0;
    }
    SocketClose(connection);
    std::vector<uint8_t> answer = answer_;
    // 17 bytes are the least that hold buffer[16]; a shorter request gets answer_ as it is.
    if (byCode_ && have >= 17) {
      // Envelope head (14 bytes), then the frame's start byte and code.
      const uint16_t code = static_cast<uint16_t>(buffer[15] << 8 | buffer[16]);
      const auto found = answerData_.find(static_cast<uint16_t>(code + 1));
      const std::vector<uint8_t> data =
          found == answerData_.end() ? std::vector<uint8_t>{} : found->second;
      answer = FrameOf(static_cast<uint16_t>(code + 1), data);
    }
    SocketHandle back = SocketOpen(true);
    SocketBind(back, peerAddress_, 0);
    if (SocketConnectWithin(back, hostAddress_, hostPort_, 1000) == 0) {
      SocketSend(back, answer.data(), static_cast<int>(answer.size()));
      // As a device must: let the host close first, so that the closing
      // handshake's wait state stays on the host's side and this address
      // does not run out of local ports.
      SocketSetReceiveTimeout(back, 1000);
      uint8_t ignored[64];
      while (SocketReceive(back, ignored, sizeof ignored) > 0) {
      }
    }
    SocketClose(back);
  }
}

int BaselineTransaction(SocketHandle hostListener, const uint8_t peerAddress[4], uint16_t peerPort,
                        const std::vector<uint8_t>& request, uint8_t* buffer, int capacity) {
  SocketHandle out = SocketOpen(true);
  if (SocketConnectWithin(out, peerAddress, peerPort, 1000) != 0) {
    SocketClose(out);
    return -1;
  }
  SocketSend(out, request.data(), static_cast<int>(request.size()));
  // The close is what ends the peer's read loop; until then it sends no answer.
  SocketClose(out);
  if (SocketWaitReadable(hostListener, 1000) <= 0) return -1;
  SocketHandle in = SocketAccept(hostListener, nullptr);
  if (in == kNoSocket) return -1;
  int received = SocketReceive(in, buffer, capacity);
  SocketClose(in);
  return received;
}

}  // namespace zentrel::bench
