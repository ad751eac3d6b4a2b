// The operating system's socket interface, reduced to what the link and the
// simulator need, with the few other system calls the programs make.
// Everything platform-specific lives in one implementation file per system
// (socket_posix.cpp, socket_win.cpp for Winsock); what both systems do
// alike is written once (socket_names.cpp: the host-name lookup).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zentrel {

using SocketHandle = intptr_t;
// Never a valid descriptor (0 is standard input on POSIX).
constexpr SocketHandle kNoSocket = -1;

// Starts the socket library; returns 0 or the library's error code.
int SocketLibraryStart();
void SocketLibraryStop();
int SocketLastError();

// The system's description of an error code ("Too many open files").
std::string SocketErrorText(int code);
enum class SocketErrorKind { AddressNotLocal, AddressInUse, ConnectionRefused, Unreachable, Other };
// The causes a user can act on differently; everything else is Other.
SocketErrorKind SocketErrorClass(int code);

SocketHandle SocketOpen(bool tcp);
void SocketClose(SocketHandle socket);

int SocketBind(SocketHandle socket, const uint8_t address[4], uint16_t port);
int SocketListen(SocketHandle socket, int backlog);
// Local port after bind; 0 when it cannot be learned.
uint16_t SocketLocalPort(SocketHandle socket);

int SocketSetReuseAddress(SocketHandle socket);
int SocketSetBroadcast(SocketHandle socket);
int SocketSetBlocking(SocketHandle socket, bool blocking);
// Asks for a receive buffer of the given size (forcing past the system's
// limit where the process is allowed to).
int SocketSetReceiveBuffer(SocketHandle socket, int bytes);
int SocketSetReceiveTimeout(SocketHandle socket, int milliseconds);
// Sends a reset instead of a graceful close (used by fault injection).
int SocketSetLinger(SocketHandle socket, bool onWithZeroTimeout);

// Connects within the time given.  Returns 0 when connected, -1 when the
// attempt failed or did not finish in time.
int SocketConnectWithin(SocketHandle socket, const uint8_t address[4], uint16_t port,
                        int milliseconds);
// Connects a datagram socket (fixes the destination of later sends).
int SocketConnectDatagram(SocketHandle socket, const uint8_t address[4], uint16_t port);

// Waits until the socket is readable: 1 ready, 0 timed out, negative error.
int SocketWaitReadable(SocketHandle socket, int milliseconds);
// Waits until any of the sockets is readable (or has failed, which a
// receive then reports).  Sets ready[i] for each socket that is; entries of
// kNoSocket are never ready.  Returns the number of ready sockets, 0 when
// the time ran out, negative on error.  Serves event loops with many
// listeners (the simulator).
int SocketWaitAnyReadable(const SocketHandle* sockets, bool* ready, int count, int milliseconds);

// Accepts one pending connection, in blocking mode also from a non-blocking
// listener; kNoSocket on failure.  peer may be null.
SocketHandle SocketAccept(SocketHandle listener, uint8_t peer[4]);

int SocketSend(SocketHandle socket, const void* bytes, int count);
int SocketSendTo(SocketHandle socket, const void* bytes, int count, const uint8_t address[4],
                 uint16_t port);
// Sends a datagram out through one adapter, from its address `source`, also
// to the limited broadcast 255.255.255.255 (which the routing table alone
// would send through one adapter at most).  adapterIndex is the system's
// index of the adapter (NetworkAdapter::index; 0 when unknown).  Linux
// names source and adapter per datagram (IP_PKTINFO); Windows binds the
// socket to source first, so the socket must not be bound yet.  Returns the
// byte count sent, negative on error.
int SocketSendToVia(SocketHandle socket, const void* bytes, int count, const uint8_t address[4],
                    uint16_t port, const uint8_t source[4], unsigned adapterIndex);
// Returns the byte count, 0 when the peer closed, negative on error or time-out.
int SocketReceive(SocketHandle socket, void* buffer, int capacity);
int SocketReceiveFrom(SocketHandle socket, void* buffer, int capacity, uint8_t peer[4],
                      uint16_t* peerPort);

// First IPv4 address of a lookup of the host's own name; 0 on success.
int HostNameLookup(uint8_t address[4]);

// Files the programs read whole (firmware images, the simulator's device
// file).  FileRegularSize looks at the path without opening it, so that a
// FIFO or a device is refused before any open could wait on it: 1 and the
// size for a regular file, 0 for anything else, negative with the system's
// error code in *error when the path cannot be looked at.
int FileRegularSize(const char* path, int64_t* size, int* error);

// A regular file mapped read-only: its bytes are paged in as they are used
// instead of being copied into memory at once.
struct MappedFile {
  const uint8_t* data = nullptr;  // null for an empty file
  int64_t size = 0;
};
// 0, or the system's error code (a file that is no longer regular when it
// is opened gives EINVAL's code).  Files larger than maxSize are not mapped
// (EFBIG's code).  Opening never waits on a FIFO.
int FileMapReadOnly(const char* path, int64_t maxSize, MappedFile* file);
void FileUnmap(MappedFile* file);
// The system's words for an error code from the two calls above.
const char* FileErrorText(int error);
int FileErrorTooLarge();
int FileErrorNotRegular();

// Local address of a bound or connected socket; 0 on success.
int SocketLocalAddress(SocketHandle socket, uint8_t address[4]);

// One IPv4 address of a network adapter, as the system reports it.
struct NetworkAdapter {
  std::string name;
  uint8_t address[4] = {0, 0, 0, 0};
  uint8_t netmask[4] = {0, 0, 0, 0};
  uint8_t broadcast[4] = {0, 0, 0, 0};
  bool up = false;
  bool loopback = false;
  bool pointToPoint = false;  // a link to one peer: no subnet to broadcast in
  bool hasBroadcast = false;
  // The broadcast address was worked out from address and netmask rather
  // than reported by the system for this address.
  bool broadcastWorkedOut = false;
  unsigned index = 0;  // the system's adapter index; 0 when unknown
};

// Every IPv4 address of every adapter, in the system's order (an adapter
// with two addresses appears twice).  0 on success, -1 when the system
// cannot say.
int NetworkAdapterList(std::vector<NetworkAdapter>* adapters);

// Number of descriptors the process holds (tests use it to find leaks);
// -1 where it cannot be counted.
int OpenDescriptorCount();

// Runs `cycle`, then again every `milliseconds`, until the user interrupts
// (Ctrl-C or a termination request).  The interrupt is taken only between
// cycles, so a transaction in progress finishes and the caller can close
// the link in order.
void RepeatUntilInterrupted(int milliseconds, const std::function<void()>& cycle);

// True when the stream is a terminal (progress displays go only there).
bool StreamIsTerminal(std::FILE* stream);

}  // namespace zentrel
