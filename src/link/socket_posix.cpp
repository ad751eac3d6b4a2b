/*
 * Carries out the portable socket, file, adapter and signal calls with Linux system calls. A
 * socket call turns the handle into a descriptor and the address bytes into a sockaddr_in, makes
 * its call and leaves the reason for a failure in errno, so callers must ask for it before
 * anything else overwrites it; the file calls hand the code back instead. Waits, accepts, sends
 * and receives interrupted by a signal are mostly repeated here, the poll-based ones against a
 * fixed deadline. Nothing is shared between calls beyond errno and what the kernel keeps for each
 * descriptor.
 */
#include "link/socket_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace zentrel {

namespace {

sockaddr_in MakeAddress(const uint8_t address[4], uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  std::memcpy(&result.sin_addr.s_addr, address, 4);
  return result;
}

// Descriptors are ints, so the narrowing loses nothing. kNoSocket becomes -1, which the system
// refuses with EBADF, so calls without their own check still fail.
int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// poll() restarted after signals, with the remaining time recomputed.
int PollFor(SocketHandle socket, short events, int milliseconds, short* revents) {
  // Fixed once before the first wait, so that repeated signals cannot stretch the total time. A
  // wait of 1000 ms interrupted after 300 goes on for at most 700.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pollfd entry{Fd(socket), events, 0};
    int result = ::poll(&entry, 1, milliseconds);
    if (result >= 0) {
      // On a time-out this stores 0, so the caller's variable is set whenever the result is not
      // negative.
      if (revents) *revents = entry.revents;
      return result;
    }
    if (errno != EINTR) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Once the time is used up, poll gets 0 and takes one last look without waiting; a negative
    // value would make it wait without limit.
    milliseconds = left > 0 ? static_cast<int>(left) : 0;
  }
}

}  // namespace

// The kernel's sockets need no start-up, so the start and stop that HostNameLookup makes around
// its work do nothing here.
int SocketLibraryStart() { return 0; }
void SocketLibraryStop() {}
int SocketLastError() { return errno; }

std::string SocketErrorText(int code) {
  char text[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* result = ::strerror_r(code, text, sizeof text);
  return result ? std::string(result) : std::string("error ") + std::to_string(code);
}

// Expects an errno value. A connect that ran out of its send time-out leaves EINPROGRESS, which
// falls under Other.
SocketErrorKind SocketErrorClass(int code) {
  if (code == EADDRNOTAVAIL) return SocketErrorKind::AddressNotLocal;
  if (code == EADDRINUSE) return SocketErrorKind::AddressInUse;
  if (code == ECONNREFUSED) return SocketErrorKind::ConnectionRefused;
  if (code == ENETUNREACH || code == EHOSTUNREACH) return SocketErrorKind::Unreachable;
  return SocketErrorKind::Other;
}

SocketHandle SocketOpen(bool tcp) {
  // Setting close-on-exec in the same call leaves no gap in which another thread could start a
  // program that inherits the socket. Protocol 0 picks TCP or UDP from the type.
  int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return fd < 0 ? kNoSocket : fd;
}

// Ignoring kNoSocket lets callers close without asking first. The system may reuse the number at
// once, so no copy of the handle may be used afterwards.
void SocketClose(SocketHandle socket) {
  if (socket != kNoSocket) ::close(Fd(socket));
}

// With port 0 the system picks a free port, which SocketLocalPort then reports.
int SocketBind(SocketHandle socket, const uint8_t address[4], uint16_t port) {
  sockaddr_in local = MakeAddress(address, port);
  return ::bind(Fd(socket), reinterpret_cast<sockaddr*>(&local), sizeof local);
}

int SocketListen(SocketHandle socket, int backlog) { return ::listen(Fd(socket), backlog); }

uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// Must come before SocketBind to help it. It lets a listener take its port again while old
// connections on that port are still in TIME_WAIT.
int SocketSetReuseAddress(SocketHandle socket) {
  int on = 1;
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// Without this option Linux refuses a send to a broadcast address with EACCES.
int SocketSetBroadcast(SocketHandle socket) {
  int on = 1;
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

int SocketSetBlocking(SocketHandle socket, bool blocking) {
  // The flags are read first and only one bit is changed, because F_SETFL replaces the whole set.
  int flags = ::fcntl(Fd(socket), F_GETFL, 0);
  if (flags < 0) return -1;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(Fd(socket), F_SETFL, flags);
}

int SocketSetReceiveBuffer(SocketHandle socket, int bytes) {
#ifdef SO_RCVBUFFORCE
  // Needs the CAP_NET_ADMIN privilege; without it the ordinary option below is tried. That one
  // quietly caps the size at the system's limit, so a result of 0 does not prove that the full
  // size was granted.
  if (::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return 0;
#endif
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int SocketSetReceiveTimeout(SocketHandle socket, int milliseconds) {
  // 1500 ms becomes 1 s and 500000 µs. A value of 0 switches the time-out off; an expired one
  // makes a receive return -1 with EAGAIN.
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int SocketSetLinger(SocketHandle socket, bool onWithZeroTimeout) {
  // On with zero seconds makes close drop unsent data and send a reset; off brings back the normal
  // close.
  linger value{onWithZeroTimeout ? 1 : 0, 0};
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int SocketConnectWithin(SocketHandle socket, const uint8_t address[4], uint16_t port,
                        int milliseconds) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote = MakeAddress(address, port);
  // A plain blocking connect to a silent address would wait for the system's
  // whole SYN retry schedule (minutes on Linux).  The send time-out bounds
  // the connect too, in two system calls rather than a non-blocking connect
  // and a wait; it also keeps a later send from blocking for ever on a peer
  // that stopped reading.
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return -1;
  if (::connect(Fd(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return 0;
  if (errno != EINTR) return -1;
  // Interrupted: the attempt goes on in the background; wait for its end.
  short revents = 0;
  // Calling connect again would only report EALREADY. The socket turns writable when the attempt
  // ends, whether it succeeded or not.
  if (PollFor(socket, POLLOUT, milliseconds, &revents) <= 0) return -1;
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of the finished attempt, and 0 means connected. Without this check
  // a refused connection would pass for a good one.
  if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return -1;
  return 0;
}

int SocketConnectDatagram(SocketHandle socket, const uint8_t address[4], uint16_t port) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote = MakeAddress(address, port);
  // Nothing is sent, so success does not show that the peer exists. From here on the socket also
  // receives only datagrams from this peer.
  return ::connect(Fd(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

int SocketWaitReadable(SocketHandle socket, int milliseconds) {
  if (socket == kNoSocket) return -1;
  short revents = 0;
  int result = PollFor(socket, POLLIN, milliseconds, &revents);
  if (result <= 0) return result;
  // poll() counts a descriptor that is not open as an event, so it has to be turned into an error
  // here.
  if (revents & POLLNVAL) return -1;
  // A hang-up or socket error also counts as ready; the receive that follows reports it without
  // blocking.
  return 1;
}

int SocketWaitAnyReadable(const SocketHandle* sockets, bool* ready, int count, int milliseconds) {
  if (count < 0) return -1;
  // With a count of 0 the list is empty and poll() simply sleeps for the given time and returns 0.
  std::vector<pollfd> entries(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // A negative descriptor is skipped by poll() itself.
    entries[static_cast<size_t>(i)] =
        pollfd{sockets[i] == kNoSocket ? -1 : Fd(sockets[i]), POLLIN, 0};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int result;
  for (;;) {
    result = ::poll(entries.data(), static_cast<nfds_t>(entries.size()), milliseconds);
    if (result >= 0 || errno != EINTR) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    milliseconds = left > 0 ? static_cast<int>(left) : 0;
  }
  if (result < 0) return -1;
  // Any event bit counts, including errors, so the number of true entries equals the result.
  // Skipped entries come back with no bits and read as false. When poll() fails, ready is left
  // untouched.
  for (int i = 0; i < count; ++i) ready[i] = entries[static_cast<size_t>(i)].revents != 0;
  return result;
}

SocketHandle SocketAccept(SocketHandle listener, uint8_t peer[4]) {
  sockaddr_in remote{};
  socklen_t length = sizeof remote;
  int fd;
  do {
    // Linux does not pass the listener's non-blocking mode or close-on-exec flag to the new
    // socket: it starts blocking, and the flag must be asked for again.
    fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoSocket;
  if (peer) std::memcpy(peer, &remote.sin_addr.s_addr, 4);
  return fd;
}

int SocketSend(SocketHandle socket, const void* bytes, int count) {
  if (socket == kNoSocket) return -1;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a send on a broken connection into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process. A stream may take fewer bytes than asked, so the caller
    // must compare the result with count.
    sent = ::send(Fd(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<int>(sent);
}

int SocketSendTo(SocketHandle socket, const void* bytes, int count, const uint8_t address[4],
                 uint16_t port) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote = MakeAddress(address, port);
  ssize_t sent;
  do {
    sent = ::sendto(Fd(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  } while (sent < 0 && errno == EINTR);
  return static_cast<int>(sent);
}

int SocketSendToVia(SocketHandle socket, const void* bytes, int count, const uint8_t address[4],
                    uint16_t port, const uint8_t source[4], unsigned adapterIndex) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote = MakeAddress(address, port);
  iovec part{const_cast<void*>(bytes), static_cast<size_t>(count)};
  // CMSG_SPACE counts the header, the data and the padding after it; the alignment is needed
  // because a cmsghdr is written straight into these bytes.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &remote;
  message.msg_namelen = sizeof remote;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // Must be set before CMSG_FIRSTHDR, which returns null when the length is too small for a
  // header.
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes: on 64-bit Linux 16 + 12 =
  // 28 bytes here, against 32 for the buffer.
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // Index 0 names no adapter and leaves the choice to the system.
  info.ipi_ifindex = static_cast<int>(adapterIndex);
  // When sending, ipi_spec_dst is the source address of the datagram, despite its name.
  std::memcpy(&info.ipi_spec_dst.s_addr, source, 4);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  const ssize_t sent = ::sendmsg(Fd(socket), &message, MSG_NOSIGNAL);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int SocketReceive(SocketHandle socket, void* buffer, int capacity) {
  if (socket == kNoSocket) return -1;
  ssize_t received;
  do {
    // On a datagram socket, bytes beyond capacity are dropped, and an empty datagram also gives 0.
    received = ::recv(Fd(socket), buffer, static_cast<size_t>(capacity), 0);
  } while (received < 0 && errno == EINTR);
  return static_cast<int>(received);
}

int SocketReceiveFrom(SocketHandle socket, void* buffer, int capacity, uint8_t peer[4],
                      uint16_t* peerPort) {
  if (socket == kNoSocket) return -1;
  sockaddr_in remote{};
  socklen_t length = sizeof remote;
  ssize_t received;
  do {
    received = ::recvfrom(Fd(socket), buffer, static_cast<size_t>(capacity), 0,
                          reinterpret_cast<sockaddr*>(&remote), &length);
  } while (received < 0 && errno == EINTR);
  if (received >= 0) {
    if (peer) std::memcpy(peer, &remote.sin_addr.s_addr, 4);
    if (peerPort) *peerPort = ntohs(remote.sin_port);
  }
  return static_cast<int>(received);
}

int FileRegularSize(const char* path, int64_t* size, int* error) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path, &info) != 0) {
    *error = errno;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) return 0;
  *size = static_cast<int64_t>(info.st_size);
  return 1;
}

int FileMapReadOnly(const char* path, int64_t maxSize, MappedFile* file) {
  // Non-blocking, so that a FIFO put in the file's place after a check does
  // not hold the open; the descriptor is checked again below.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Checked on the open descriptor, so the answer holds for the very file that gets mapped,
  // whatever the path names by now.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  // A file of exactly maxSize bytes is still accepted.
  if (info.st_size > maxSize) {
    ::close(fd);
    return EFBIG;
  }
  MappedFile mapped;
  mapped.size = static_cast<int64_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file succeeds with null data and size 0.
  if (mapped.size > 0) {
    void* bytes = ::mmap(nullptr, static_cast<size_t>(mapped.size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    mapped.data = static_cast<const uint8_t*>(bytes);
  }
  // The mapping keeps the file's pages; the descriptor is not needed.
  ::close(fd);
  *file = mapped;
  return 0;
}

// Pointers into the data are invalid after this. The reset makes a second call harmless.
void FileUnmap(MappedFile* file) {
  if (file->data != nullptr) {
    ::munmap(const_cast<uint8_t*>(file->data), static_cast<size_t>(file->size));
  }
  *file = MappedFile{};
}

const char* FileErrorText(int error) { return std::strerror(error); }
int FileErrorTooLarge() { return EFBIG; }
int FileErrorNotRegular() { return EINVAL; }

int SocketLocalAddress(SocketHandle socket, uint8_t address[4]) {
  if (socket == kNoSocket) return -1;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    return -1;
  }
  std::memcpy(address, &local.sin_addr.s_addr, 4);
  return 0;
}

int NetworkAdapterList(std::vector<NetworkAdapter>* adapters) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return -1;
  std::vector<NetworkAdapter> found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Adapters without an address have a null pointer here, and the list also holds IPv6 and
    // link-level entries.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    NetworkAdapter adapter;
    adapter.name = entry->ifa_name ? entry->ifa_name : "";
    std::memcpy(adapter.address, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr,
                4);
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
      std::memcpy(adapter.netmask,
                  &reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr, 4);
    }
    adapter.up = (entry->ifa_flags & IFF_UP) != 0;
    adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    adapter.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    // An address with a label ("eth0:1") belongs to the device before the colon.
    const std::string device = adapter.name.substr(0, adapter.name.find(':'));
    // Without a colon find gives npos and substr keeps the whole name. An unknown device gives 0,
    // the value that stands for unknown in NetworkAdapter.
    adapter.index = ::if_nametoindex(device.c_str());
    // The flag has to be tested first: the field shares its storage with the peer address of a
    // point-to-point link.
    if ((entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr &&
        entry->ifa_broadaddr->sa_family == AF_INET) {
      std::memcpy(adapter.broadcast,
                  &reinterpret_cast<sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr, 4);
      // An address added without a broadcast address reads as 0.0.0.0 or,
      // from glibc, as the address itself.
      adapter.hasBroadcast = (adapter.broadcast[0] | adapter.broadcast[1] | adapter.broadcast[2] |
                              adapter.broadcast[3]) != 0 &&
                             std::memcmp(adapter.broadcast, adapter.address, 4) != 0;
    }
    found.push_back(std::move(adapter));
  }
  ::freeifaddrs(list);
  *adapters = std::move(found);
  return 0;
}

int OpenDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (!directory) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(directory)) {
    // Leaves out "." and "..".
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  // With descriptors 0, 1 and 2 open, the loop counts 4 and the result is 3.
  return count - 1;  // the directory's own descriptor
}

void RepeatUntilInterrupted(int milliseconds, const std::function<void()>& cycle) {
  // The interrupt is taken as a blocked signal between cycles.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  // From here a stop signal stays pending instead of ending the process in the middle of a cycle.
  // The mask belongs to the calling thread, and threads started inside cycle inherit it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  for (;;) {
    cycle();
    // 1500 ms becomes 1 s and 500000000 ns. The pause starts when a cycle ends, so the cycle's own
    // time is added to the period.
    const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    int signal = -1;
    do {
      // Takes a pending signal out of the queue, so one that arrived during the cycle ends the
      // wait at once. When the time runs out it returns -1 with EAGAIN, which leads to the next
      // cycle.
      signal = sigtimedwait(&stopSignals, nullptr, &wait);
    } while (signal < 0 && errno == EINTR);
    if (signal > 0) break;
  }
  // Puts back the caller's own mask rather than unblocking both signals, which the caller may have
  // blocked itself.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool StreamIsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace zentrel
