#include "link/transport.h"

#include <atomic>
#include <chrono>

#include "link/link_config.h"
#include "link/link_utils.h"
#include "link/socket_port.h"

namespace zentrel {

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

// Waits up to a second for the listener, in slices, so that NetworkClose
// interrupts the wait.  1 ready, 0 timed out or closing, negative error.
int WaitListener(SocketHandle listener) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
  for (;;) {
    if (link.closing.load()) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    int slice = left < kWaitSliceMilliseconds ? static_cast<int>(left) : kWaitSliceMilliseconds;
    int ready = SocketWaitReadable(listener, slice);
    if (ready != 0) return ready;
  }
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
  } else {
    *boundPort = SocketLocalPort(listener);
    *listening = true;
  }
  return listener;
}

}  // namespace

void LinkConfigure(const LinkConfig& config) { link.config = config; }
const LinkConfig& LinkSettings() { return link.config; }
uint16_t LinkHostTcpPort() { return link.boundTcpPort ? link.boundTcpPort : link.config.hostTcpPort; }
uint16_t LinkHostUdpPort() { return link.boundUdpPort ? link.boundUdpPort : link.config.hostUdpPort; }

void NetworkInit() {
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
    uint8_t found[4];
    // A name that cannot be looked up leaves 0.0.0.0 and start-up goes on.
    if (HostNameLookup(found) == 0) MemCopy(link.hostAddress, found, 4);
  }

  link.boundTcpPort = 0;
  link.tcpListener = OpenListener(true, link.config.hostTcpPort, &link.boundTcpPort,
                                  &link.tcpListening, "TCP Socket Bind failed with error code : %d");
  LogPrintf("TCP Socket Bind done\n");
  if (link.tcpListener != kNoSocket && SocketListen(link.tcpListener.load(), 1) != 0) {
    link.tcpListening = false;
  }
  LogPrintf("Waiting for TCP incoming connections...\n");

  link.boundUdpPort = 0;
  link.udpListener = OpenListener(false, link.config.hostUdpPort, &link.boundUdpPort,
                                  &link.udpListening, "UDP Socket Bind failed with error code : %d");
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

void DataWrite(const uint8_t deviceIp[4], int transport, const uint8_t* bytes, int count) {
  // A link being torn down sends nothing more: a scan still running its
  // cycles must not go on broadcasting.
  if (link.closing.load()) return;
  // What does not fit the send buffer is refused before any connection is
  // made, so the device never sees a connection without an envelope.
  if (count < 0 || count > kMaxFrameToSend || (count > 0 && bytes == nullptr)) {
    LogPrintf("Send failed\n");
    return;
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
      LogPrintf("connect error\n");
      SocketClose(socket);
      return;
    }
    LogPrintf("result = %d\n", 1);
  } else {
    // The discovery query goes to a broadcast address.
    if (socket != kNoSocket) SocketSetBroadcast(socket);
    if (SocketConnectDatagram(socket, deviceIp, port) != 0) {
      LogPrintf("connect error\n");
      SocketClose(socket);
      return;
    }
  }

  // A buffer per call: the discovery query is sent without the DataIo lock,
  // beside command exchanges on other threads.
  uint8_t sendBuffer[kSendBufferSize];
  MemSet(sendBuffer, 0, sizeof sendBuffer);
  MemCopy(sendBuffer, kEnvelopeMagic, kEnvelopeMagicLength);
  MemCopy(sendBuffer + 8, link.hostAddress, 4);
  const uint16_t replyPort = tcp ? LinkHostTcpPort() : LinkHostUdpPort();
  sendBuffer[12] = static_cast<uint8_t>(replyPort >> 8);
  sendBuffer[13] = static_cast<uint8_t>(replyPort & 0xFF);
  MemCopy(sendBuffer + kEnvelopeHeadLength, bytes, static_cast<size_t>(count));
  if (SocketSend(socket, sendBuffer, kEnvelopeHeadLength + count) < 0) LogPrintf("Send failed\n");
  SocketClose(socket);
}

int DataRead(int transport, uint8_t* buffer, int capacity) {
  return DataReadFrom(transport, buffer, capacity, nullptr);
}

namespace {

int ReadListener(bool tcp, uint8_t* buffer, int capacity, const uint8_t* expectedPeer) {
  SocketHandle listener = tcp ? link.tcpListener.load() : link.udpListener.load();
  if (link.closing.load()) return 0;
  int ready = WaitListener(listener);
  if (ready < 0) {
    LogPrintf("ERROR at %s[%d]\n", "DataRead", __LINE__);
    // A listener that never opened fails at once; keep the pace of a read.
    if (listener == kNoSocket && !link.closing.load()) SleepMs(kWaitMilliseconds);
    return 0;
  }
  if (link.closing.load()) return 0;
  if (ready == 0) {
    LogPrintf("Select timeout\n");
    return 0;
  }
  if (tcp) {
    uint8_t peer[4];
    SocketHandle connection = SocketAccept(listener, peer);
    if (connection == kNoSocket) {
      LogPrintf("ERROR at %s[%d]\n", "DataRead", __LINE__);
      return 0;
    }
    if (expectedPeer && MemCompare(peer, expectedPeer, 4) != 0) {
      SocketClose(connection);
      return 0;
    }
    // A peer that connects and stays silent must not hold the reader.
    SocketSetReceiveTimeout(connection, kWaitMilliseconds);
    int received = SocketReceive(connection, buffer, capacity);
    SocketClose(connection);
    return received;
  }
  int received = SocketReceiveFrom(listener, buffer, capacity, nullptr, nullptr);
  if (received < 0) LogPrintf("recvfrom() failed with error code : %d", SocketLastError());
  return received;
}

}  // namespace

int DataReadFrom(int transport, uint8_t* buffer, int capacity, const uint8_t* expectedPeer) {
  // TCP reads happen under DataIo, which NetworkClose takes as well.
  if (transport != 0) return ReadListener(true, buffer, capacity, expectedPeer);
  MutexLock(UdpReadMutex());
  const int received = ReadListener(false, buffer, capacity, expectedPeer);
  MutexUnlock(UdpReadMutex());
  return received;
}

bool LinkListening(int transport) { return transport ? link.tcpListening : link.udpListening; }

void GetSystemIp(uint8_t address[4]) {
  DataIoLock();
  MemCopy(address, link.hostAddress, 4);
  DataIoUnlock();
}

void DataIoLock() { MutexLock(DataIoMutex()); }
void DataIoUnlock() { MutexUnlock(DataIoMutex()); }

}  // namespace zentrel
