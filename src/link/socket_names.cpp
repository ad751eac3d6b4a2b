// The host-name lookup, one for both systems: gethostname and getaddrinfo
// behave alike under Winsock and POSIX; only the headers differ.
#include "link/socket_port.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>

namespace zentrel {

namespace {

int LookUpOwnName(uint8_t address[4]) {
  char szHostName[255] = {};
  if (::gethostname(szHostName, static_cast<int>(sizeof szHostName - 1)) != 0) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(szHostName, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
  int result = -1;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
      std::memcpy(address, &in->sin_addr.s_addr, 4);
      result = 0;
      break;
    }
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

int HostNameLookup(uint8_t address[4]) {
  // Winsock answers nothing before its start-up; the start and stop are
  // counted by the library, so this pair leaves its state as it found it.
  if (SocketLibraryStart() != 0) return -1;
  const int result = LookUpOwnName(address);
  SocketLibraryStop();
  return result;
}

}  // namespace zentrel
