#include "baseline_peer.h"

namespace zentrel::bench {

BaselinePeer::BaselinePeer(const uint8_t peerAddress[4], const uint8_t hostAddress[4],
                           uint16_t hostPort, std::vector<uint8_t> answer)
    : hostPort_(hostPort), answer_(std::move(answer)) {
  for (int i = 0; i < 4; ++i) {
    peerAddress_[i] = peerAddress[i];
    hostAddress_[i] = hostAddress[i];
  }
  listener_ = SocketOpen(true);
  SocketSetReuseAddress(listener_);
  SocketBind(listener_, peerAddress_, 0);
  SocketListen(listener_, 16);
  port_ = SocketLocalPort(listener_);
  thread_ = std::thread([this] { Serve(); });
}

BaselinePeer::~BaselinePeer() {
  stop_ = true;
  thread_.join();
  SocketClose(listener_);
}

void BaselinePeer::Serve() {
  uint8_t buffer[16384];
  while (!stop_) {
    if (SocketWaitReadable(listener_, 100) <= 0) continue;
    SocketHandle connection = SocketAccept(listener_, nullptr);
    if (connection == kNoSocket) continue;
    // Read the whole request, as a device must before it can answer.
    while (SocketReceive(connection, buffer, sizeof buffer) > 0) {
    }
    SocketClose(connection);
    SocketHandle back = SocketOpen(true);
    SocketBind(back, peerAddress_, 0);
    if (SocketConnectWithin(back, hostAddress_, hostPort_, 1000) == 0) {
      SocketSend(back, answer_.data(), static_cast<int>(answer_.size()));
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
  SocketClose(out);
  if (SocketWaitReadable(hostListener, 1000) <= 0) return -1;
  SocketHandle in = SocketAccept(hostListener, nullptr);
  if (in == kNoSocket) return -1;
  int received = SocketReceive(in, buffer, capacity);
  SocketClose(in);
  return received;
}

}  // namespace zentrel::bench
