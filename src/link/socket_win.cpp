// The socket layer on Windows Sockets 2.2.  Behaves as the POSIX file does
// where the two systems differ: a receive that does not fit is cut to the
// buffer, a datagram socket is not broken by an earlier port-unreachable
// answer, a connect is bounded by its own wait, and a bound port is not
// shared with a second socket.
#include "link/socket_port.h"

// winsock2.h must come before windows.h (which would bring the old
// winsock.h), so these keep their order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <io.h>
// clang-format on

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Not in every MinGW-w64's headers; the value is Windows' own.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace zentrel {

namespace {

sockaddr_in MakeAddress(const uint8_t address[4], uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  std::memcpy(&result.sin_addr.s_addr, address, 4);
  return result;
}

SOCKET Sock(SocketHandle socket) { return static_cast<SOCKET>(socket); }

SocketHandle Handle(SOCKET socket) {
  return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket);
}

// Child processes (the tests start programs) must not inherit sockets, as
// SOCK_CLOEXEC keeps them on POSIX.
void KeepFromChildren(SOCKET socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

timeval TimeLimit(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  return timeval{milliseconds / 1000, (milliseconds % 1000) * 1000};
}

int SetBlockingMode(SOCKET socket, bool blocking) {
  u_long mode = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &mode) == 0 ? 0 : -1;
}

// Winsock refuses every call before WSAStartup and after the last
// WSACleanup.  The link starts and stops the library with NetworkInit and
// NetworkClose, but other users in the process (the simulator, test peers)
// open sockets on their own schedule; one start held for the process's life
// keeps them all working whatever the order.
void KeepLibraryStarted() {
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

// The console's interrupt handler runs on a thread of the system's and can
// reach the waiting loop only through process-wide state: this event.
HANDLE InterruptEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(InterruptEvent());
  return TRUE;
}

}  // namespace

int SocketLibraryStart() {
  WSADATA data{};
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void SocketLibraryStop() { WSACleanup(); }

int SocketLastError() { return WSAGetLastError(); }

SocketHandle SocketOpen(bool tcp) {
  KeepLibraryStarted();
  SOCKET socket =
      ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
  if (socket == INVALID_SOCKET) return kNoSocket;
  KeepFromChildren(socket);
  if (!tcp) {
    // Without this, an ICMP port-unreachable for an earlier send makes the
    // next receive fail with WSAECONNRESET, which POSIX never reports.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
  }
  return Handle(socket);
}

void SocketClose(SocketHandle socket) {
  if (socket != kNoSocket) ::closesocket(Sock(socket));
}

int SocketBind(SocketHandle socket, const uint8_t address[4], uint16_t port) {
  sockaddr_in local = MakeAddress(address, port);
  return ::bind(Sock(socket), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : -1;
}

int SocketListen(SocketHandle socket, int backlog) {
  return ::listen(Sock(socket), backlog) == 0 ? 0 : -1;
}

uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int SocketSetReuseAddress(SocketHandle socket) {
  // What POSIX callers want from SO_REUSEADDR (a fresh bind while old
  // connections linger) is Windows' default.  Windows' SO_REUSEADDR would
  // instead let a second socket take a port in use, so a listener that must
  // own its port asks for exactly that.
  BOOL on = TRUE;
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0
             ? 0
             : -1;
}

int SocketSetBroadcast(SocketHandle socket) {
  BOOL on = TRUE;
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
             ? 0
             : -1;
}

int SocketSetBlocking(SocketHandle socket, bool blocking) {
  return SetBlockingMode(Sock(socket), blocking);
}

int SocketSetReceiveBuffer(SocketHandle socket, int bytes) {
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0
             ? 0
             : -1;
}

int SocketSetReceiveTimeout(SocketHandle socket, int milliseconds) {
  DWORD limit = milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds);
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                      sizeof limit) == 0
             ? 0
             : -1;
}

int SocketSetLinger(SocketHandle socket, bool onWithZeroTimeout) {
  linger value{static_cast<u_short>(onWithZeroTimeout ? 1 : 0), 0};
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0
             ? 0
             : -1;
}

int SocketConnectWithin(SocketHandle socket, const uint8_t address[4], uint16_t port,
                        int milliseconds) {
  if (socket == kNoSocket) return -1;
  const SOCKET s = Sock(socket);
  sockaddr_in remote = MakeAddress(address, port);
  // A send time-out bounds the connect on Linux but not here: the connect
  // runs non-blocking and select waits for it, writable meaning connected
  // and the exception set meaning refused.  The send time-out still keeps a
  // later send from blocking for ever on a peer that stopped reading.
  DWORD sendLimit = milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds);
  if (::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
                   sizeof sendLimit) != 0)
    return -1;
  if (SetBlockingMode(s, false) != 0) return -1;
  int result = -1;
  // Why the connect failed, kept as the last error for the caller (a
  // refusal is told apart from a silent address); the mode switch below
  // must not overwrite it.
  int failure = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    result = 0;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit = TimeLimit(milliseconds);
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready > 0) {
      int error = 0;
      int length = sizeof error;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        failure = WSAGetLastError();
      } else if (error == 0 && FD_ISSET(s, &writable)) {
        result = 0;
      } else {
        failure = error != 0 ? error : WSAECONNREFUSED;
      }
    } else {
      failure = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
    }
  } else {
    failure = WSAGetLastError();
  }
  if (SetBlockingMode(s, true) != 0) return -1;
  if (result != 0) WSASetLastError(failure);
  return result;
}

int SocketConnectDatagram(SocketHandle socket, const uint8_t address[4], uint16_t port) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote = MakeAddress(address, port);
  return ::connect(Sock(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 ? 0 : -1;
}

int SocketWaitReadable(SocketHandle socket, int milliseconds) {
  if (socket == kNoSocket) return -1;
  bool ready = false;
  const int result = SocketWaitAnyReadable(&socket, &ready, 1, milliseconds);
  return result <= 0 ? result : 1;
}

int SocketWaitAnyReadable(const SocketHandle* sockets, bool* ready, int count, int milliseconds) {
  if (count < 0) return -1;
  // WSAPoll, unlike select, takes any number of sockets (the simulator
  // serves thousands).  Closed entries are left out rather than passed as
  // invalid handles, which older systems refuse.
  std::vector<WSAPOLLFD> entries;
  std::vector<int> positions;
  for (int i = 0; i < count; ++i) {
    ready[i] = false;
    if (sockets[i] == kNoSocket) continue;
    entries.push_back(WSAPOLLFD{Sock(sockets[i]), POLLRDNORM, 0});
    positions.push_back(i);
  }
  if (entries.empty()) {
    Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
    return 0;
  }
  const int result = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), milliseconds);
  if (result < 0) return -1;
  int readyCount = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].revents & POLLNVAL) return -1;
    if (entries[i].revents != 0) {
      ready[positions[i]] = true;
      ++readyCount;
    }
  }
  return readyCount;
}

SocketHandle SocketAccept(SocketHandle listener, uint8_t peer[4]) {
  sockaddr_in remote{};
  int length = sizeof remote;
  SOCKET socket = ::accept(Sock(listener), reinterpret_cast<sockaddr*>(&remote), &length);
  if (socket == INVALID_SOCKET) return kNoSocket;
  KeepFromChildren(socket);
  // Here a connection inherits a non-blocking listener's mode; on POSIX it
  // starts blocking, which its readers expect.
  SetBlockingMode(socket, true);
  if (peer) std::memcpy(peer, &remote.sin_addr.s_addr, 4);
  return Handle(socket);
}

int SocketSend(SocketHandle socket, const void* bytes, int count) {
  if (socket == kNoSocket) return -1;
  return ::send(Sock(socket), static_cast<const char*>(bytes), count, 0);
}

int SocketSendTo(SocketHandle socket, const void* bytes, int count, const uint8_t address[4],
                 uint16_t port) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote = MakeAddress(address, port);
  return ::sendto(Sock(socket), static_cast<const char*>(bytes), count, 0,
                  reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

int SocketSendToVia(SocketHandle socket, const void* bytes, int count, const uint8_t address[4],
                    uint16_t port, const uint8_t source[4], unsigned /*adapterIndex*/) {
  if (socket == kNoSocket) return -1;
  // Winsock sends a broadcast out through the adapter the socket is bound to.
  sockaddr_in local = MakeAddress(source, 0);
  if (::bind(Sock(socket), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
  return SocketSendTo(socket, bytes, count, address, port);
}

int SocketReceive(SocketHandle socket, void* buffer, int capacity) {
  if (socket == kNoSocket) return -1;
  const int received = ::recv(Sock(socket), static_cast<char*>(buffer), capacity, 0);
  // A datagram longer than the buffer arrives cut, as on POSIX, but is
  // reported as an error.
  if (received < 0 && WSAGetLastError() == WSAEMSGSIZE) return capacity;
  return received;
}

int SocketReceiveFrom(SocketHandle socket, void* buffer, int capacity, uint8_t peer[4],
                      uint16_t* peerPort) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote{};
  int length = sizeof remote;
  int received = ::recvfrom(Sock(socket), static_cast<char*>(buffer), capacity, 0,
                            reinterpret_cast<sockaddr*>(&remote), &length);
  if (received < 0 && WSAGetLastError() == WSAEMSGSIZE) received = capacity;
  if (received >= 0) {
    if (peer) std::memcpy(peer, &remote.sin_addr.s_addr, 4);
    if (peerPort) *peerPort = ntohs(remote.sin_port);
  }
  return received;
}

namespace {

// The file calls report errno values, as on POSIX, so that their messages
// read the same on both systems.
int ErrnoFromSystem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    default:
      return EIO;
  }
}

}  // namespace

int FileRegularSize(const char* path, int64_t* size, int* error) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &info)) {
    *error = ErrnoFromSystem(GetLastError());
    return -1;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return 0;
  *size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return 1;
}

int FileMapReadOnly(const char* path, int64_t maxSize, MappedFile* file) {
  const HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrnoFromSystem(GetLastError());
  // A pipe or a console put in the file's place after a check is refused here.
  int result = 0;
  MappedFile mapped;
  LARGE_INTEGER length{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    result = EINVAL;
  } else if (!GetFileSizeEx(handle, &length)) {
    result = ErrnoFromSystem(GetLastError());
  } else if (length.QuadPart > maxSize) {
    result = EFBIG;
  } else if (length.QuadPart > 0) {
    // The view keeps the file's pages; neither handle is needed after it.
    const HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view == nullptr) result = ErrnoFromSystem(GetLastError());
    if (mapping) CloseHandle(mapping);
    mapped.data = static_cast<const uint8_t*>(view);
    mapped.size = length.QuadPart;
  }
  CloseHandle(handle);
  if (result == 0) *file = mapped;
  return result;
}

void FileUnmap(MappedFile* file) {
  if (file->data != nullptr) UnmapViewOfFile(file->data);
  *file = MappedFile{};
}

std::string SocketErrorText(int code) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  if (length == 0) return std::string("error ") + std::to_string(code);
  std::string result(text, length);
  // The system's messages end in a line break.
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
    result.pop_back();
  return result;
}

SocketErrorKind SocketErrorClass(int code) {
  if (code == WSAEADDRNOTAVAIL) return SocketErrorKind::AddressNotLocal;
  if (code == WSAEADDRINUSE || code == WSAEACCES) return SocketErrorKind::AddressInUse;
  if (code == WSAECONNREFUSED) return SocketErrorKind::ConnectionRefused;
  if (code == WSAENETUNREACH || code == WSAEHOSTUNREACH) return SocketErrorKind::Unreachable;
  return SocketErrorKind::Other;
}

int SocketLocalAddress(SocketHandle socket, uint8_t address[4]) {
  if (socket == kNoSocket) return -1;
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    return -1;
  }
  std::memcpy(address, &local.sin_addr.s_addr, 4);
  return 0;
}

int NetworkAdapterList(std::vector<NetworkAdapter>* adapters) {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries cover that.
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return -1;
  std::vector<NetworkAdapter> found;
  for (auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); entry;
       entry = entry->Next) {
    std::string name;
    if (entry->FriendlyName != nullptr) {
      const int bytes =
          WideCharToMultiByte(CP_UTF8, 0, entry->FriendlyName, -1, nullptr, 0, nullptr, nullptr);
      if (bytes > 1) {
        name.resize(static_cast<size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, entry->FriendlyName, -1, name.data(), bytes, nullptr,
                            nullptr);
        name.resize(static_cast<size_t>(bytes - 1));
      }
    }
    if (name.empty() && entry->AdapterName != nullptr) name = entry->AdapterName;
    for (auto* unicast = entry->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      NetworkAdapter adapter;
      adapter.name = name;
      std::memcpy(adapter.address, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr,
                  4);
      const unsigned prefix = unicast->OnLinkPrefixLength <= 32 ? unicast->OnLinkPrefixLength : 32;
      const uint32_t mask = prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
      for (int i = 0; i < 4; ++i) {
        adapter.netmask[i] = static_cast<uint8_t>(mask >> (24 - 8 * i));
        adapter.broadcast[i] = static_cast<uint8_t>(adapter.address[i] | ~adapter.netmask[i]);
      }
      adapter.up = entry->OperStatus == IfOperStatusUp;
      adapter.loopback = entry->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      adapter.pointToPoint = entry->IfType == IF_TYPE_PPP;
      adapter.index = entry->IfIndex;
      // The system reports a prefix length only.
      adapter.broadcastWorkedOut = true;
      // A host route (/32) has no broadcast address of its own.
      adapter.hasBroadcast = !adapter.loopback && prefix < 31;
      found.push_back(std::move(adapter));
    }
  }
  *adapters = std::move(found);
  return 0;
}

const char* FileErrorText(int error) { return std::strerror(error); }
int FileErrorTooLarge() { return EFBIG; }
int FileErrorNotRegular() { return EINVAL; }

int OpenDescriptorCount() {
  // The process's handle count covers sockets and everything else the
  // system opened for it; leak checks compare two counts, which stay
  // meaningful as long as nothing else opens handles between them.
  // A running process always holds handles; a count of none comes from a
  // system that does not keep the count (wine), so it is no count at all.
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return -1;
  return static_cast<int>(count);
}

void RepeatUntilInterrupted(int milliseconds, const std::function<void()>& cycle) {
  const HANDLE interrupted = InterruptEvent();
  ResetEvent(interrupted);
  SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
  for (;;) {
    cycle();
    if (WaitForSingleObject(interrupted, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0) break;
  }
  SetConsoleCtrlHandler(OnConsoleInterrupt, FALSE);
}

bool StreamIsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace zentrel
