#include "link/transport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "link/adapters.h"
#include "link/link_cause.h"
#include "link/link_config.h"
#include "link/link_utils.h"
#include "link/socket_port.h"

namespace zentrel {

struct AnswerClaim {
  uint8_t peer[4] = {0, 0, 0, 0};
  bool anyPeer = false;
  std::deque<SocketHandle> handed;  // accepted for this claim, not yet in hand
  // Signalled (under the router's lock) when a connection is handed over,
  // the listener is free to watch, or the link closes: only this claimant
  // wakes, not every waiter of the link.
  std::condition_variable handedChanged;
  bool waiting = false;              // waits for a connection while another watches (router's lock)
  SocketHandle current = kNoSocket;  // in hand; only the claimant touches it
};

namespace {

// The link state, process-wide, set up once by NetworkInit.
struct LinkState {
  LinkConfig config;
  // Atomic: the scan reads the UDP listener without DataIo while the link
  // may be closing.
  std::atomic<SocketHandle> tcpListener{kNoSocket};
  std::atomic<SocketHandle> udpListener{kNoSocket};
  uint16_t boundTcpPort = 0;
  uint16_t boundUdpPort = 0;
  bool tcpListening = false;
  bool udpListening = false;
  uint8_t hostAddress[4] = {0, 0, 0, 0};
  // Set when the link is being torn down, so that readers waiting on a
  // silent device give up at once instead of holding DataIo for seconds.
  std::atomic<bool> closing{false};
} link;

// Created on first use, so that GetSystemIp, DataIoLock and DataIoUnlock work
// on every path, also when the socket library never started.
MutexHandle DataIoMutex() {
  static MutexHandle dataIo = MutexCreate("DataIo");
  return dataIo;
}

// Held by a reader of the UDP listener for the whole read: the scan reads it
// without DataIo, and NetworkClose must not close the descriptor (whose
// number the system may hand out again at once) beneath a read in progress.
MutexHandle UdpReadMutex() {
  static MutexHandle udpRead = MutexCreate("UdpRead");
  return udpRead;
}

constexpr int kWaitMilliseconds = 1000;
constexpr int kWaitSliceMilliseconds = 50;

// Who waits for answer connections.  No thread of its own accepts them:
// one waiting claimant at a time watches the listener for everyone (it
// leads), accepts what comes and hands each connection to its claim.  When
// the answer is its own it reads it without any hand-over, so a lone
// transaction costs what a bare socket costs; the others wait on their own
// condition variable until a connection is handed to them or the listener
// is free again.
struct AnswerRouter {
  std::mutex lock;
  std::vector<AnswerClaim*> claims;  // oldest first
  bool leading = false;              // a claimant watches the listener
  // Signalled when the one watching lets go: NetworkClose waits for that
  // before the listener is closed.
  std::condition_variable leadEnded;
  SocketHandle listener = kNoSocket;  // kNoSocket: nobody may watch
} router;

// Hands an accepted connection to the oldest claim naming its peer, else to
// the oldest claim for any peer; with neither it is closed unread.
void Dispatch(SocketHandle connection, const uint8_t peer[4]) {
  AnswerClaim* taker = nullptr;
  {
    std::lock_guard<std::mutex> guard(router.lock);
    for (AnswerClaim* claim : router.claims) {
      if (!claim->anyPeer && MemCompare(claim->peer, peer, 4) == 0) {
        taker = claim;
        break;
      }
    }
    if (taker == nullptr) {
      for (AnswerClaim* claim : router.claims) {
        if (claim->anyPeer) {
          taker = claim;
          break;
        }
      }
    }
    if (taker != nullptr) {
      taker->handed.push_back(connection);
      // Under the lock: once it is released the claimant may end the claim.
      if (taker->waiting) taker->handedChanged.notify_one();
    }
  }
  if (taker == nullptr) SocketClose(connection);
}

// Accepts what waits on the listener and hands it out.  At most a backlog's
// worth at a time, so that a stranger flooding the port cannot keep the one
// watching from its own answer.  The listener does not block: a connection
// reset between the wait and the accept must not stall anyone.
void AcceptWaiting(SocketHandle listener) {
  for (int i = 0; i < kAnswerBacklog; ++i) {
    uint8_t peer[4];
    // Blocking already: the socket layer makes every accepted connection so.
    SocketHandle connection = SocketAccept(listener, peer);
    if (connection == kNoSocket) break;
    Dispatch(connection, peer);
  }
}

// Under the router's lock: takes the listener when nobody watches it.
bool TakeLead() {
  if (router.leading || router.listener == kNoSocket || link.closing.load()) return false;
  router.leading = true;
  return true;
}

// Under the router's lock: lets go of the listener and, when someone waits
// for a connection, wakes one of them to watch in turn.
void GiveLead() {
  router.leading = false;
  router.leadEnded.notify_all();
  for (AnswerClaim* claim : router.claims) {
    if (claim->waiting) {
      claim->handedChanged.notify_one();
      return;
    }
  }
}

// The caller has set link.closing.  Wakes every waiter and waits until
// nobody watches the listener any more, so that it can be closed.
void StopAnswerWatch() {
  std::unique_lock<std::mutex> guard(router.lock);
  for (AnswerClaim* claim : router.claims) claim->handedChanged.notify_all();
  router.leadEnded.wait(guard, [] { return !router.leading; });
  router.listener = kNoSocket;
}

SocketHandle OpenListener(bool tcp, uint16_t port, uint16_t* boundPort, bool* listening,
                          const char* bindFailure) {
  *listening = false;
  SocketHandle listener = SocketOpen(tcp);
  if (listener == kNoSocket) LogPrintf("Could not create socket : %d", SocketLastError());
  if (tcp && listener != kNoSocket) {
    // Accepted answer connections are closed by the host and leave TIME_WAIT
    // entries on the listening port; without this a quick restart cannot bind.
    SocketSetReuseAddress(listener);
  }
  static const uint8_t kAnyAddress[4] = {0, 0, 0, 0};
  if (listener == kNoSocket || SocketBind(listener, kAnyAddress, port) != 0) {
    LogPrintf(bindFailure, SocketLastError());
    // An unbound socket put to listening gets a port of the system's
    // choosing, where no device would ever answer: it stays closed.
    SocketClose(listener);
    listener = kNoSocket;
  } else {
    *boundPort = SocketLocalPort(listener);
    *listening = true;
  }
  return listener;
}

}  // namespace

void LinkConfigure(const LinkConfig& config) { link.config = config; }
const LinkConfig& LinkSettings() { return link.config; }
uint16_t LinkHostTcpPort() {
  return link.boundTcpPort ? link.boundTcpPort : link.config.hostTcpPort;
}
uint16_t LinkHostUdpPort() {
  return link.boundUdpPort ? link.boundUdpPort : link.config.hostUdpPort;
}

void NetworkInit() {
  // A second start without a close first stops the watch of the earlier
  // listener.
  link.closing = true;
  StopAnswerWatch();
  link.closing = false;
  LogPrintf("\nInitialising Winsock...");
  if (int error = SocketLibraryStart(); error != 0) {
    LogPrintf("Failed. Error Code : %d", error);
    DataIoMutex();
    return;
  }
  LogPrintf("Initialised.\n");

  if (link.config.hostAddressGiven) {
    MemCopy(link.hostAddress, link.config.hostAddress, 4);
  } else {
    // The lookup alone often names no adapter at all (127.0.1.1 on Debian),
    // so an adapter's address is preferred; a name that cannot be looked up
    // and no adapter leave 0.0.0.0, and start-up goes on.
    uint8_t found[4];
    const bool lookedUp = HostNameLookup(found) == 0;
    std::vector<NetworkAdapter> adapters;
    NetworkAdapterList(&adapters);
    DefaultHostAddress(link.config, adapters, lookedUp ? found : nullptr, link.hostAddress);
  }
  LinkAdaptersInit(link.config.adapterName, link.hostAddress);

  link.boundTcpPort = 0;
  link.tcpListener =
      OpenListener(true, link.config.hostTcpPort, &link.boundTcpPort, &link.tcpListening,
                   "TCP Socket Bind failed with error code : %d");
  LogPrintf("TCP Socket Bind done\n");
  if (link.tcpListener != kNoSocket) {
    if (SocketListen(link.tcpListener.load(), kAnswerBacklog) != 0 ||
        SocketSetBlocking(link.tcpListener.load(), false) != 0) {
      link.tcpListening = false;
    }
    std::lock_guard<std::mutex> guard(router.lock);
    router.listener = link.tcpListener.load();
  }
  LogPrintf("Waiting for TCP incoming connections...\n");

  link.boundUdpPort = 0;
  link.udpListener =
      OpenListener(false, link.config.hostUdpPort, &link.boundUdpPort, &link.udpListening,
                   "UDP Socket Bind failed with error code : %d");
  if (link.udpListener != kNoSocket && link.config.udpReceiveBufferBytes > 0) {
    SocketSetReceiveBuffer(link.udpListener.load(), link.config.udpReceiveBufferBytes);
  }
  LogPrintf("UDP Socket Bind done\n");
  LogPrintf("Waiting for UDP incoming connections...\n");

  DataIoMutex();
  LogPrintf("DataIoMutex Init is Done\n");
}

void NetworkClose() {
  // Readers waiting on a silent device see the flag within one slice of
  // their wait and let go of DataIo and of the UDP listener.
  link.closing = true;
  StopAnswerWatch();
  DataIoLock();
  MutexLock(UdpReadMutex());
  if (SocketHandle listener = link.tcpListener.exchange(kNoSocket); listener != kNoSocket) {
    SocketClose(listener);
  }
  link.tcpListening = false;
  link.udpListening = false;
  if (SocketHandle listener = link.udpListener.exchange(kNoSocket); listener != kNoSocket) {
    SocketClose(listener);
  }
  MutexUnlock(UdpReadMutex());
  DataIoUnlock();
  SocketLibraryStop();
}

int DataWrite(const uint8_t deviceIp[4], int transport, const uint8_t* bytes, int count) {
  return DataWriteFrom(deviceIp, transport, nullptr, bytes, count);
}

int DataWriteFrom(const uint8_t deviceIp[4], int transport, const uint8_t* replyAddress,
                  const uint8_t* bytes, int count) {
  // A link being torn down sends nothing more: a scan still running its
  // cycles must not go on broadcasting.
  if (link.closing.load()) return -1;
  // What does not fit the send buffer is refused before any connection is
  // made, so the device never sees a connection without an envelope.
  if (count < 0 || count > kMaxFrameToSend || (count > 0 && bytes == nullptr)) {
    LogPrintf("Send failed\n");
    return -1;
  }
  const bool tcp = transport != 0;
  SocketHandle socket = SocketOpen(tcp);
  if (socket == kNoSocket) {
    LogPrintf(tcp ? "Could not create TCP socket : %d" : "Could not create UDP socket : %d",
              SocketLastError());
  }
  const uint16_t port = tcp ? link.config.deviceTcpPort : link.config.deviceUdpPort;
  if (tcp) {
    if (SocketConnectWithin(socket, deviceIp, port, kWaitMilliseconds) != 0) {
      const SocketErrorKind error = SocketErrorClass(SocketLastError());
      NoteLinkCause(error == SocketErrorKind::ConnectionRefused ? LinkCause::Refused
                    : error == SocketErrorKind::Unreachable     ? LinkCause::Unreachable
                                                                : LinkCause::NoAnswer);
      LogPrintf("connect error\n");
      SocketClose(socket);
      return -1;
    }
    LogPrintf("result = %d\n", 1);
  } else {
    // The discovery query goes to a broadcast address.
    if (socket != kNoSocket) SocketSetBroadcast(socket);
    if (SocketConnectDatagram(socket, deviceIp, port) != 0) {
      LogPrintf("connect error\n");
      SocketClose(socket);
      return -1;
    }
  }

  // A buffer per call: the discovery query is sent without the DataIo lock,
  // beside command exchanges on other threads.
  uint8_t sendBuffer[kSendBufferSize];
  MemSet(sendBuffer, 0, sizeof sendBuffer);
  MemCopy(sendBuffer, kEnvelopeMagic, kEnvelopeMagicLength);
  // Unless the user fixed the address, a device is told to answer to the end
  // of the connection it was reached by: the adapter the system chose.
  uint8_t localAddress[4];
  if (replyAddress == nullptr && tcp && !link.config.hostAddressGiven &&
      SocketLocalAddress(socket, localAddress) == 0) {
    replyAddress = localAddress;
  }
  MemCopy(sendBuffer + 8, replyAddress != nullptr ? replyAddress : link.hostAddress, 4);
  const uint16_t replyPort = tcp ? LinkHostTcpPort() : LinkHostUdpPort();
  sendBuffer[12] = static_cast<uint8_t>(replyPort >> 8);
  sendBuffer[13] = static_cast<uint8_t>(replyPort & 0xFF);
  MemCopy(sendBuffer + kEnvelopeHeadLength, bytes, static_cast<size_t>(count));
  // A partial send is as undelivered as a failed one: the device would
  // wait for the rest of its envelope.
  const int total = kEnvelopeHeadLength + count;
  const int sent = SocketSend(socket, sendBuffer, total);
  if (sent < 0) LogPrintf("Send failed\n");
  SocketClose(socket);
  return sent == total ? 0 : -1;
}

int DataRead(int transport, uint8_t* buffer, int capacity) {
  return DataReadFrom(transport, buffer, capacity, nullptr);
}

namespace {

// A listener that never opened fails every read at once; keep the pace of a
// read so that callers counting reads do not spin.
int FailedListenerRead(int line) {
  LogPrintf("ERROR at %s[%d]\n", "DataRead", line);
  if (!link.closing.load()) SleepMs(kWaitMilliseconds);
  return 0;
}

int ReadUdpListener(uint8_t* buffer, int capacity, int milliseconds) {
  SocketHandle listener = link.udpListener.load();
  if (link.closing.load()) return 0;
  if (listener == kNoSocket) return FailedListenerRead(__LINE__);
  const auto deadline = AnswerClock::now() + std::chrono::milliseconds(milliseconds);
  int ready = 0;
  // In slices, so that NetworkClose interrupts the wait.
  for (;;) {
    if (link.closing.load()) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - AnswerClock::now())
            .count();
    if (left <= 0) break;
    ready = SocketWaitReadable(
        listener, left < kWaitSliceMilliseconds ? static_cast<int>(left) : kWaitSliceMilliseconds);
    if (ready != 0) break;
  }
  if (ready < 0) {
    LogPrintf("ERROR at %s[%d]\n", "DataRead", __LINE__);
    return 0;
  }
  if (link.closing.load()) return 0;
  if (ready == 0) {
    if (milliseconds >= kWaitMilliseconds) LogPrintf("Select timeout\n");
    return 0;
  }
  const int received = SocketReceiveFrom(listener, buffer, capacity, nullptr, nullptr);
  if (received < 0) LogPrintf("recvfrom() failed with error code : %d", SocketLastError());
  return received;
}

// Waits until a connection is handed to the claim, the time is up or the
// link closes, watching the listener itself while nobody else does.
// Returns the connection or kNoSocket.
SocketHandle NextHanded(AnswerClaim* claim, AnswerClock::time_point until) {
  std::unique_lock<std::mutex> guard(router.lock);
  SocketHandle connection = kNoSocket;
  for (;;) {
    if (link.closing.load()) break;
    if (!claim->handed.empty()) {
      connection = claim->handed.front();
      claim->handed.pop_front();
      break;
    }
    const auto now = AnswerClock::now();
    if (now >= until) break;
    if (TakeLead()) {
      const SocketHandle listener = router.listener;
      guard.unlock();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      // In slices, so that NetworkClose is not kept waiting.
      const int slice =
          left < kWaitSliceMilliseconds ? static_cast<int>(left) + 1 : kWaitSliceMilliseconds;
      const int ready = SocketWaitReadable(listener, slice);
      if (ready > 0) AcceptWaiting(listener);
      if (ready < 0) SleepMs(slice);
      guard.lock();
      router.leading = false;
      router.leadEnded.notify_all();
      continue;  // leads again at once unless done
    }
    claim->waiting = true;
    claim->handedChanged.wait_until(guard, until);
    claim->waiting = false;
  }
  // Someone else may wait for the listener this claim just watched.
  if (!router.leading) GiveLead();
  return connection;
}

// Waits up to milliseconds for bytes on the connection in hand.  While
// nobody else watches the listener this claimant does, so that a newer
// connection from its device (or anyone's answer) is accepted meanwhile.
int WaitCurrentReadable(AnswerClaim* claim, int milliseconds) {
  SocketHandle listener = kNoSocket;
  {
    std::lock_guard<std::mutex> guard(router.lock);
    if (TakeLead()) listener = router.listener;
  }
  if (listener == kNoSocket) return SocketWaitReadable(claim->current, milliseconds);
  const SocketHandle sockets[2] = {claim->current, listener};
  bool ready[2] = {false, false};
  const int any = SocketWaitAnyReadable(sockets, ready, 2, milliseconds);
  if (any > 0 && ready[1]) AcceptWaiting(listener);
  {
    std::lock_guard<std::mutex> guard(router.lock);
    GiveLead();
  }
  if (any < 0) return -1;
  return ready[0] ? 1 : 0;
}

bool NewerConnectionWaits(AnswerClaim* claim) {
  std::lock_guard<std::mutex> guard(router.lock);
  return !claim->handed.empty();
}

}  // namespace

int DataReadFrom(int transport, uint8_t* buffer, int capacity, const uint8_t* expectedPeer) {
  if (transport == 0) {
    MutexLock(UdpReadMutex());
    const int received = ReadUdpListener(buffer, capacity, kWaitMilliseconds);
    MutexUnlock(UdpReadMutex());
    return received;
  }
  if (link.closing.load()) return 0;
  if (link.tcpListener.load() == kNoSocket) return FailedListenerRead(__LINE__);
  // One connection, one receive: the raw read the exchange's steps are
  // built from.  A connection from anyone else does not end the wait.
  AnswerClaim* claim = AnswerClaimOpen(expectedPeer);
  SocketHandle connection =
      NextHanded(claim, AnswerClock::now() + std::chrono::milliseconds(kWaitMilliseconds));
  int received = 0;
  if (connection != kNoSocket) {
    // A peer that connects and stays silent must not hold the reader.
    SocketSetReceiveTimeout(connection, kWaitMilliseconds);
    received = SocketReceive(connection, buffer, capacity);
    SocketClose(connection);
  } else if (!link.closing.load()) {
    LogPrintf("Select timeout\n");
  }
  AnswerClaimClose(claim);
  return received;
}

int DataReadWithin(uint8_t* buffer, int capacity, int milliseconds) {
  if (milliseconds > kWaitMilliseconds) milliseconds = kWaitMilliseconds;
  if (milliseconds < 0) milliseconds = 0;
  MutexLock(UdpReadMutex());
  const int received = ReadUdpListener(buffer, capacity, milliseconds);
  MutexUnlock(UdpReadMutex());
  return received;
}

AnswerClaim* AnswerClaimOpen(const uint8_t* peer) {
  auto* claim = new AnswerClaim;
  claim->anyPeer = peer == nullptr;
  if (peer != nullptr) MemCopy(claim->peer, peer, 4);
  std::lock_guard<std::mutex> guard(router.lock);
  router.claims.push_back(claim);
  return claim;
}

void AnswerClaimClose(AnswerClaim* claim) {
  if (claim == nullptr) return;
  std::deque<SocketHandle> unread;
  {
    std::lock_guard<std::mutex> guard(router.lock);
    for (auto it = router.claims.begin(); it != router.claims.end(); ++it) {
      if (*it == claim) {
        router.claims.erase(it);
        break;
      }
    }
    unread.swap(claim->handed);
  }
  for (SocketHandle connection : unread) SocketClose(connection);
  SocketClose(claim->current);
  delete claim;
}

int AnswerRead(AnswerClaim* claim, uint8_t* buffer, int capacity, AnswerClock::time_point deadline,
               bool inFrame) {
  const auto started = AnswerClock::now();
  const auto second = started + std::chrono::milliseconds(kWaitMilliseconds);
  const auto until = deadline < second ? deadline : second;
  if (link.closing.load()) return 0;
  if (link.tcpListener.load() == kNoSocket && claim->current == kNoSocket) {
    LogPrintf("ERROR at %s[%d]\n", "DataRead", __LINE__);
    NextHanded(claim, until);  // nothing can come; just the pace of a read
    return 0;
  }
  // A read cut short by the deadline ends silent as well: it is the last
  // of the window's reads, and the window's lines stay the same under load.
  auto silent = [&] {
    if (!link.closing.load()) LogPrintf("Select timeout\n");
    return 0;
  };
  if (claim->current == kNoSocket) {
    claim->current = NextHanded(claim, until);
    if (claim->current == kNoSocket) return silent();
  }
  for (;;) {
    if (link.closing.load()) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - AnswerClock::now()).count();
    const int slice = left <= 0                       ? 0
                      : left < kWaitSliceMilliseconds ? static_cast<int>(left)
                                                      : kWaitSliceMilliseconds;
    const int ready = WaitCurrentReadable(claim, slice);
    if (ready > 0) {
      const int received = SocketReceive(claim->current, buffer, capacity);
      if (received > 0) return received;
    }
    // A device opens a new connection only once it is done with the one
    // before; between frames the older one is given up for it.
    if (ready != 0 || (!inFrame && NewerConnectionWaits(claim))) {
      SocketClose(claim->current);
      claim->current = kNoSocket;
      return kAnswerConnectionEnded;
    }
    if (left <= 0) return silent();
  }
}

bool AnswerConnectionDone(AnswerClaim* claim) {
  if (claim->current == kNoSocket) return true;
  if (SocketWaitReadable(claim->current, 0) > 0) return false;
  SocketClose(claim->current);
  claim->current = kNoSocket;
  return true;
}

bool LinkClosing() { return link.closing.load(); }

bool LinkListening(int transport) { return transport ? link.tcpListening : link.udpListening; }

int DataWriteVia(const uint8_t target[4], const uint8_t* replyAddress, const uint8_t source[4],
                 unsigned adapterIndex, const uint8_t* bytes, int count) {
  if (link.closing.load()) return -1;
  if (count < 0 || count > kMaxFrameToSend || (count > 0 && bytes == nullptr)) {
    LogPrintf("Send failed\n");
    return -1;
  }
  SocketHandle socket = SocketOpen(false);
  if (socket == kNoSocket) {
    LogPrintf("Could not create UDP socket : %d", SocketLastError());
    return -1;
  }
  SocketSetBroadcast(socket);
  uint8_t sendBuffer[kSendBufferSize];
  MemSet(sendBuffer, 0, sizeof sendBuffer);
  MemCopy(sendBuffer, kEnvelopeMagic, kEnvelopeMagicLength);
  MemCopy(sendBuffer + 8, replyAddress != nullptr ? replyAddress : link.hostAddress, 4);
  const uint16_t replyPort = LinkHostUdpPort();
  sendBuffer[12] = static_cast<uint8_t>(replyPort >> 8);
  sendBuffer[13] = static_cast<uint8_t>(replyPort & 0xFF);
  MemCopy(sendBuffer + kEnvelopeHeadLength, bytes, static_cast<size_t>(count));
  const int total = kEnvelopeHeadLength + count;
  const int sent = SocketSendToVia(socket, sendBuffer, total, target, link.config.deviceUdpPort,
                                   source, adapterIndex);
  if (sent < 0) LogPrintf("Send failed\n");
  SocketClose(socket);
  return sent == total ? 0 : -1;
}

void GetSystemIp(uint8_t address[4]) {
  DataIoLock();
  MemCopy(address, link.hostAddress, 4);
  DataIoUnlock();
}

void DataIoLock() { MutexLock(DataIoMutex()); }
void DataIoUnlock() { MutexUnlock(DataIoMutex()); }

}  // namespace zentrel
