// A stand-in device for link tests: listens on a loopback address, records
// every request it receives (envelope and frame, byte for byte) and answers
// the way a test scripts it, by connecting back to the reply address and port
// the envelope names, from whichever source address the script chooses.  It
// plays faults that the simulator does not: answers split at any byte,
// strangers' answers, floods, answers long after the host gave up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "link/address_text.h"
#include "link/socket_port.h"

namespace zentrel::test {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

Ipv4Address MakeIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// One encoded frame (through the link's own encoder).
Bytes EncodeFrame(uint32_t code, const Bytes& data);

// One connection to the host carrying `bytes`.
struct PeerReply {
  Bytes bytes;
  Ipv4Address from{};  // source address of the connection
  int delayMs = 0;     // after the previous reply of this request (or the request)
  // When >= 0: send the first pauseAfterBytes bytes, wait pauseMs, then the
  // rest, all on the same connection.
  int pauseAfterBytes = -1;
  int pauseMs = 0;
};

struct PeerRequest {
  Bytes bytes;  // as received: envelope head, then the frame
  Ipv4Address from{};
  Clock::time_point receivedAt{};

  // Fields of the envelope and of the frame it carries; zero/empty when the
  // request is too short to hold them.
  Ipv4Address ReplyAddress() const;
  uint16_t ReplyPort() const;
  Bytes Frame() const;
  uint32_t FrameCode() const;
  Bytes FrameData() const;
};

struct PeerReplyRecord {
  bool connected = false;
  bool delivered = false;      // connected and every byte handed to the system
  Clock::time_point sentAt{};  // when the connection was done with (host closed or gave up)
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(Ipv4Address address);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Binds the TCP listener and the UDP socket to free ports on the address
  // and starts the worker.  False when a socket could not be set up.
  bool Start();
  // Stops the worker; replies not yet sent are dropped.
  void Stop();

  const Ipv4Address& Address() const { return address_; }
  uint16_t TcpPort() const { return tcpPort_; }
  uint16_t UdpPort() const { return udpPort_; }

  // The replies to the next request not yet scripted (one call per request,
  // in order).  An empty list leaves that request unanswered.
  void Script(std::vector<PeerReply> replies);
  // Requests beyond the script are answered with code + 1 and the request's
  // data, from the peer's own address, after delayMs (echo on), or not at all.
  void SetEcho(bool on, int delayMs = 0);

  bool WaitForRequests(size_t count, int timeoutMs);
  bool WaitForReplies(size_t count, int timeoutMs);
  std::vector<PeerRequest> Requests() const;
  std::vector<PeerReplyRecord> Replies() const;

  // One datagram from the UDP socket: its length, or -1 when none arrived
  // within the time.
  int ReceiveDatagram(Bytes* bytes, int timeoutMs);

 private:
  struct Pending {
    PeerReply reply;
    Ipv4Address to{};
    uint16_t port = 0;
    Clock::time_point due{};
  };

  void Run();
  void AcceptRequest();
  void SendDue();
  void Deliver(const Pending& pending, PeerReplyRecord* record);
  bool WaitStoppable(int milliseconds);

  Ipv4Address address_;
  SocketHandle listener_ = kNoSocket;
  SocketHandle udp_ = kNoSocket;
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::deque<std::vector<PeerReply>> scripts_;
  bool echo_ = false;
  int echoDelayMs_ = 0;
  std::vector<PeerRequest> requests_;
  std::vector<PeerReplyRecord> replies_;
  std::deque<Pending> pending_;  // in due order
  std::thread worker_;
};

}  // namespace zentrel::test
