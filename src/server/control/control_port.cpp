#include "server/control/control_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <sodium.h>

#include "server/control/control_line.h"

namespace zentrel::server {

namespace {

constexpr int kWaitSliceMs = 200;     // how often a connection looks for events and the stop
constexpr int kSendTimeoutMs = 5000;  // a peer that reads nothing for this long is dropped
constexpr int kLoginFailurePauseMs = 1000;
constexpr int kLoginFailuresAllowed = 5;

bool SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool SendLines(int socket, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes.empty() || SendAll(socket, bytes);
}

bool ParseAddress(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

}  // namespace

bool ParseControlNetworks(const std::string& text, std::vector<ControlNetwork>* networks,
                          std::string* error) {
  networks->clear();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    ControlNetwork network;
    const size_t slash = item.find('/');
    const std::string address = item.substr(0, slash);
    bool ok = ParseAddress(address, &network.address);
    if (ok && slash != std::string::npos) {
      const std::string bits = item.substr(slash + 1);
      ok = !bits.empty() && bits.size() <= 2 &&
           bits.find_first_not_of("0123456789") == std::string::npos;
      if (ok) network.prefix = std::stoi(bits);
      ok = ok && network.prefix <= 32;
    }
    if (!ok) {
      *error = "'" + item + "' is no IPv4 network (A.B.C.D or A.B.C.D/N)";
      return false;
    }
    networks->push_back(network);
  }
  return true;
}

bool NetworkHas(const ControlNetwork& network, uint32_t address) {
  const uint32_t mask = network.prefix == 0 ? 0 : ~uint32_t{0} << (32 - network.prefix);
  return (address & mask) == (network.address & mask);
}

bool ReadControlPassword(const std::string& path, std::string* password, std::string* error) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    *error = "cannot read the control password from " + path;
    return false;
  }
  const size_t first = line.find_first_not_of(" \t\r");
  const size_t last = line.find_last_not_of(" \t\r");
  *password = first == std::string::npos ? "" : line.substr(first, last - first + 1);
  if (password->empty()) {
    *error = "the control password file " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

ControlPort::ControlPort(ControlBackend* backend, ControlPortSettings settings)
    : backend_(backend), settings_(std::move(settings)) {}

ControlPort::~ControlPort() { Stop(); }

bool ControlPort::Start(std::string* error) {
  uint32_t address = 0;
  if (!ParseAddress(settings_.address, &address)) {
    *error = "'" + settings_.address + "' is no IPv4 address to listen on";
    return false;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    *error = std::string("cannot open the control port: ") + std::strerror(errno);
    return false;
  }
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(settings_.port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_, 16) != 0) {
    *error = "cannot listen on " + settings_.address + ":" + std::to_string(settings_.port) + ": " +
             std::strerror(errno);
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  socklen_t length = sizeof local;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  stopping_ = false;
  acceptor_ = std::thread([this] { Accept(); });
  return true;
}

void ControlPort::Stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  Reap(true);
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

// Joins the connections that ended (all of them when `all`, after waking
// each), and closes their sockets: a socket is closed only once its thread
// is gone, so no descriptor is closed while in use or used once reused.
void ControlPort::Reap(bool all) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!all && !it->done.load()) {
      ++it;
      continue;
    }
    if (all) ::shutdown(it->socket, SHUT_RDWR);
    it->thread.join();
    ::close(it->socket);
    it = connections_.erase(it);
  }
}

void ControlPort::Accept() {
  while (!stopping_.load()) {
    pollfd wait{listener_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kWaitSliceMs);
    Reap(false);
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) continue;
    const uint32_t from = ntohl(peer.sin_addr.s_addr);
    bool allowed = settings_.allow.empty();
    for (const ControlNetwork& network : settings_.allow)
      allowed = allowed || NetworkHas(network, from);
    if (!allowed) {
      ::close(socket);  // a stranger learns nothing, not even the protocol
      continue;
    }
    timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::lock_guard<std::mutex> guard(lock_);
    if (static_cast<int>(connections_.size()) >= settings_.maxConnections) {
      SendLines(socket, {"ERROR too many connections (" + std::to_string(settings_.maxConnections) +
                         "); try again later"});
      ::close(socket);
      continue;
    }
    Connection& connection = connections_.emplace_back();
    connection.socket = socket;
    connection.thread = std::thread([this, &connection] { Serve(&connection); });
  }
}

bool ControlPort::PasswordMatches(const std::string& given) const {
  // Digests of equal length, compared in constant time: neither the length
  // nor the first wrong byte shows in the time taken.
  unsigned char wanted[crypto_generichash_BYTES];
  unsigned char got[crypto_generichash_BYTES];
  crypto_generichash(wanted, sizeof wanted,
                     reinterpret_cast<const unsigned char*>(settings_.password.data()),
                     settings_.password.size(), nullptr, 0);
  crypto_generichash(got, sizeof got, reinterpret_cast<const unsigned char*>(given.data()),
                     given.size(), nullptr, 0);
  return sodium_memcmp(wanted, got, sizeof wanted) == 0;
}

void ControlPort::Serve(Connection* connection) {
  const int socket = connection->socket;
  std::function<bool(const std::string&)> check;
  if (!settings_.password.empty()) {
    check = [this](const std::string& given) { return PasswordMatches(given); };
  }
  ControlSession session(backend_, check);
  ControlLineSplitter splitter;
  auto lastHeard = std::chrono::steady_clock::now();
  int loginFailures = 0;
  char buffer[2048];
  while (!stopping_.load() && !session.Ended()) {
    if (!SendLines(socket, session.PendingEvents())) break;
    pollfd wait{socket, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kWaitSliceMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (!session.Notifying() && std::chrono::steady_clock::now() - lastHeard > settings_.idle) {
        SendLines(socket, {"ERROR idle too long, closing"});
        break;
      }
      continue;
    }
    const ssize_t received = ::recv(socket, buffer, sizeof buffer, 0);
    if (received <= 0) break;
    lastHeard = std::chrono::steady_clock::now();
    std::vector<ControlLineSplitter::Line> lines;
    splitter.Add(std::string_view(buffer, static_cast<size_t>(received)), &lines);
    bool ok = true;
    for (const ControlLineSplitter::Line& line : lines) {
      if (line.tooLong) {
        ok = SendLines(socket, {ControlSession::TooLongAnswer()});
      } else {
        ok = SendLines(socket, session.Handle(line.text));
        if (session.LoginFailed()) {
          // Guessing costs a second a try and the connection after a few.
          if (++loginFailures >= kLoginFailuresAllowed) ok = false;
          std::this_thread::sleep_for(std::chrono::milliseconds(kLoginFailurePauseMs));
        }
      }
      if (!ok || session.Ended()) break;
    }
    if (!ok) break;
  }
  connection->done = true;
}

}  // namespace zentrel::server
