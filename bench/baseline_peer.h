// The yardstick for the protocol: the same socket work as one command
// transaction, without any protocol code.  The host connects, sends the
// request bytes and closes; the peer reads them all, connects back and sends
// the answer bytes; the host accepts, receives once and closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "link/socket_port.h"

namespace zentrel::bench {

class BaselinePeer {
 public:
  // The peer listens on peerAddress (free port) and answers to
  // hostAddress:hostPort with `answer` after each request.
  BaselinePeer(const uint8_t peerAddress[4], const uint8_t hostAddress[4], uint16_t hostPort,
               std::vector<uint8_t> answer, uint16_t listenPort = 0);
  // Answers by the request's code instead: the frame for code + 1 with the
  // data given for that answer code (an empty answer for codes not listed),
  // so that the host's real exchange can run against it.
  // listenPort 0: a free port; peers on different addresses may share one,
  // as devices do.
  BaselinePeer(const uint8_t peerAddress[4], const uint8_t hostAddress[4], uint16_t hostPort,
               std::map<uint16_t, std::vector<uint8_t>> answerData, uint16_t listenPort = 0);
  ~BaselinePeer();
  uint16_t Port() const { return port_; }
  // Where to answer, when it is known only after the peer started.
  void SetHostPort(uint16_t port) { hostPort_ = port; }

 private:
  void Serve();
  uint8_t peerAddress_[4];
  uint8_t hostAddress_[4];
  std::atomic<uint16_t> hostPort_;
  std::vector<uint8_t> answer_;
  std::map<uint16_t, std::vector<uint8_t>> answerData_;
  bool byCode_ = false;
  SocketHandle listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A frame of the given code and data (bench-local; the protocol code under
// test is not used to make the baseline's bytes).
std::vector<uint8_t> FrameOf(uint16_t code, const std::vector<uint8_t>& data);

// The host's side of one baseline transaction: connect, send, close; then
// accept, one receive, close.  Returns the bytes received.
int BaselineTransaction(SocketHandle hostListener, const uint8_t peerAddress[4], uint16_t peerPort,
                        const std::vector<uint8_t>& request, uint8_t* buffer, int capacity);

}  // namespace zentrel::bench
