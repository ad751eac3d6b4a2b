/*
 * Plays a device on real sockets: it takes requests over TCP, records them and answers each over a
 * new connection to the address and port the request names. One worker thread runs the loop, in
 * which AcceptRequest turns a request into timed entries in pending_ and SendDue delivers those
 * whose time has come. Scripts, pending replies and records are shared with the test's thread
 * under mutex_, and changed_ wakes waiters when a record is added or the peer stops. Script or
 * SetEcho must come before the request they are meant for.
 */
#include "support/scripted_peer.h"

#include <algorithm>

#include "link/frame_codec.h"
#include "link/transport.h"

namespace zentrel::test {

namespace {

// Longest single wait of the worker for a connection, and so the time an idle worker may take to
// notice stop_.
constexpr int kSliceMilliseconds = 10;
constexpr int kRequestReadMilliseconds = 2000;
constexpr size_t kMaxRequestBytes = 64 * 1024;
// Long enough to outlast one dropped SYN (the host's listener has a backlog
// of 1, so a flood may find its queue full for a moment).
constexpr int kConnectMilliseconds = 2500;
constexpr int kHostCloseMilliseconds = 1500;

// A time already past gives 0, not a negative wait; part of a millisecond is cut off, so 0.9 ms
// also gives 0.
int MillisecondsUntil(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One send may take only part of the bytes, so the rest is offered again until none is left. A
// count of 0 succeeds without sending.
bool SendAll(SocketHandle socket, const uint8_t* bytes, int count) {
  while (count > 0) {
    int sent = SocketSend(socket, bytes, count);
    if (sent <= 0) return false;
    bytes += sent;
    count -= sent;
  }
  return true;
}

}  // namespace

Ipv4Address MakeIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return Ipv4Address{{a, b, c, d}};
}

Bytes EncodeFrame(uint32_t code, const Bytes& data) {
  CommandSet command{code, const_cast<uint8_t*>(data.data()), static_cast<int32_t>(data.size()), 0};
  CommandStream stream{};
  if (CommandEncode(&command, &stream) != 0) return {};
  Bytes frame(stream.buffer, stream.buffer + stream.length);
  CommandStreamFree(&stream);
  return frame;
}

Ipv4Address PeerRequest::ReplyAddress() const {
  Ipv4Address result{};
  if (bytes.size() >= static_cast<size_t>(kEnvelopeHeadLength)) {
    std::copy(bytes.begin() + 8, bytes.begin() + 12, result.data());
  }
  return result;
}

// The port is in bytes 12 and 13, high byte first: 0x23, 0x29 gives 9001. A request cut short
// gives 0.
uint16_t PeerRequest::ReplyPort() const {
  if (bytes.size() < static_cast<size_t>(kEnvelopeHeadLength)) return 0;
  return static_cast<uint16_t>(bytes[12] << 8 | bytes[13]);
}

Bytes PeerRequest::Frame() const {
  if (bytes.size() <= static_cast<size_t>(kEnvelopeHeadLength)) return {};
  return Bytes(bytes.begin() + kEnvelopeHeadLength, bytes.end());
}

uint32_t PeerRequest::FrameCode() const {
  Bytes frame = Frame();
  if (frame.size() < 3) return 0;
  return static_cast<uint32_t>(frame[1] << 8 | frame[2]);
}

// The length field counts the data and its sum, so 2 data bytes carry length 3 and the result is
// frame bytes 6 and 7. The sums are not checked; a frame that is cut short gives empty data, as
// one without data does.
Bytes PeerRequest::FrameData() const {
  Bytes frame = Frame();
  if (frame.size() < static_cast<size_t>(kFrameOverhead)) return {};
  const size_t length = static_cast<size_t>(frame[3] << 8 | frame[4]);
  if (length == 0 || frame.size() < 6 + length) return {};
  return Bytes(frame.begin() + 6, frame.begin() + 6 + static_cast<long>(length) - 1);
}

ScriptedPeer::ScriptedPeer(Ipv4Address address) : address_(address) {}

ScriptedPeer::~ScriptedPeer() { Stop(); }

// Binding to port 0 lets the system choose free ports, which are then read back. The thread starts
// last, so it finds the sockets and ports already set.
bool ScriptedPeer::Start() {
  listener_ = SocketOpen(true);
  udp_ = SocketOpen(false);
  if (listener_ == kNoSocket || udp_ == kNoSocket) return false;
  if (SocketBind(listener_, address_.data(), 0) != 0 || SocketListen(listener_, 64) != 0)
    return false;
  if (SocketBind(udp_, address_.data(), 0) != 0) return false;
  tcpPort_ = SocketLocalPort(listener_);
  udpPort_ = SocketLocalPort(udp_);
  if (tcpPort_ == 0 || udpPort_ == 0) return false;
  worker_ = std::thread(&ScriptedPeer::Run, this);
  return true;
}

// The worker is joined before the sockets are closed, because it uses the listener until it
// returns. The flag is set under the lock so that a waiter cannot miss it between its test and its
// sleep.
void ScriptedPeer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  SocketClose(listener_);
  SocketClose(udp_);
  listener_ = kNoSocket;
  udp_ = kNoSocket;
}

// Each request uses up one script, in the order they were added. An empty script leaves its
// request unanswered, even with echo on.
void ScriptedPeer::Script(std::vector<PeerReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(replies));
}

void ScriptedPeer::SetEcho(bool on, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = on;
  echoDelayMs_ = delayMs;
}

// The count is a running total, so waiting for a second request takes 2, not 1. False means the
// time ran out.
bool ScriptedPeer::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

// Failed deliveries count too, since SendDue records each attempt; the record's delivered field
// tells them apart.
bool ScriptedPeer::WaitForReplies(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return replies_.size() >= count; });
}

std::vector<PeerRequest> ScriptedPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<PeerReplyRecord> ScriptedPeer::Replies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_;
}

int ScriptedPeer::ReceiveDatagram(Bytes* bytes, int timeoutMs) {
  if (SocketWaitReadable(udp_, timeoutMs) != 1) return -1;
  bytes->assign(kMaxRequestBytes, 0);
  int received =
      SocketReceiveFrom(udp_, bytes->data(), static_cast<int>(bytes->size()), nullptr, nullptr);
  bytes->resize(received > 0 ? static_cast<size_t>(received) : 0);
  return received;
}

// True when the whole time passed, false when the peer was stopped meanwhile. Other notifications
// only cause the flag to be tested again.
bool ScriptedPeer::WaitStoppable(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop_; });
}

void ScriptedPeer::Run() {
  for (;;) {
    int wait = kSliceMilliseconds;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      if (!pending_.empty()) wait = std::min(wait, MillisecondsUntil(pending_.front().due));
    }
    // With a reply already due the wait is 0, and accepting is left to a later turn so that the
    // reply goes out first.
    if (wait > 0 && SocketWaitReadable(listener_, wait) == 1) AcceptRequest();
    SendDue();
  }
}

void ScriptedPeer::AcceptRequest() {
  PeerRequest request;
  SocketHandle connection = SocketAccept(listener_, request.from.data());
  if (connection == kNoSocket) return;
  // The host sends the whole envelope and closes; read to the end.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestReadMilliseconds);
  uint8_t chunk[4096];
  while (request.bytes.size() < kMaxRequestBytes) {
    // The deadline covers the whole request, so a sender that trickles bytes cannot hold the
    // worker longer by keeping each read short.
    int left = MillisecondsUntil(deadline);
    if (left == 0 || SocketWaitReadable(connection, left) != 1) break;
    int received = SocketReceive(connection, chunk, sizeof chunk);
    if (received <= 0) break;
    request.bytes.insert(request.bytes.end(), chunk, chunk + received);
  }
  SocketClose(connection);
  request.receivedAt = Clock::now();

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PeerReply> replies;
  if (!scripts_.empty()) {
    replies = std::move(scripts_.front());
    scripts_.pop_front();
  } else if (echo_) {
    PeerReply echo;
    // An echo carries the request's data under the next code, so a request with code 5 is answered
    // with 6.
    echo.bytes = EncodeFrame(request.FrameCode() + 1, request.FrameData());
    echo.from = address_;
    echo.delayMs = echoDelayMs_;
    replies.push_back(std::move(echo));
  }
  Clock::time_point due = request.receivedAt;
  for (auto& reply : replies) {
    // Delays add up along a script: 100 and 50 ms make replies due 100 and 150 ms after the
    // request.
    due += std::chrono::milliseconds(reply.delayMs);
    Pending pending{std::move(reply), request.ReplyAddress(), request.ReplyPort(), due};
    // Keeps pending_ sorted by due time, as Run and SendDue look only at its front. upper_bound
    // places equal times after those already there, so replies without delay keep their script
    // order.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                               [](Clock::time_point t, const Pending& p) { return t < p.due; });
    pending_.insert(at, std::move(pending));
  }
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

void ScriptedPeer::SendDue() {
  for (;;) {
    Pending next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // After a stop the replies still pending are dropped, not sent.
      if (stop_ || pending_.empty() || pending_.front().due > Clock::now()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    PeerReplyRecord record;
    // Runs without the lock: Deliver can block for seconds, and WaitStoppable takes mutex_ itself.
    Deliver(next, &record);
    record.sentAt = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(record);
    changed_.notify_all();
  }
}

void ScriptedPeer::Deliver(const Pending& pending, PeerReplyRecord* record) {
  SocketHandle connection = SocketOpen(true);
  if (connection == kNoSocket) return;
  record->connected =
      SocketBind(connection, pending.reply.from.data(), 0) == 0 &&
      SocketConnectWithin(connection, pending.to.data(), pending.port, kConnectMilliseconds) == 0;
  if (record->connected) {
    const Bytes& bytes = pending.reply.bytes;
    const int total = static_cast<int>(bytes.size());
    int first = pending.reply.pauseAfterBytes;
    // A negative or too large value means no pause. With 10 bytes and a pause after 4, the reply
    // goes out as 4 bytes, the pause, then 6.
    if (first < 0 || first > total) first = total;
    bool sent = SendAll(connection, bytes.data(), first);
    if (sent && first < total) {
      sent = WaitStoppable(pending.reply.pauseMs) &&
             SendAll(connection, bytes.data() + first, total - first);
    }
    record->delivered = sent;
    // A device's answer connection ends when the host closes it; waiting for
    // that keeps a flood from overrunning the host's one-deep accept queue
    // (a dropped SYN costs a second-long retry).
    if (sent) SocketWaitReadable(connection, kHostCloseMilliseconds);
  }
  SocketClose(connection);
}

}  // namespace zentrel::test
