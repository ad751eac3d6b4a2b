// The control port: a TCP listener for room control processors, speaking
// the line protocol of control_session.h.  Such ports have no login as a
// rule, so it listens on loopback unless told otherwise, can be limited to
// the peers of some networks, and can ask for a password first.
//
// One thread accepts; each connection has a thread of its own, at most
// `maxConnections` at once, ended when the peer goes, says quit, stays idle
// too long (not while it listens for notifications) or the port stops.
// Stop joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/control/control_session.h"

namespace zentrel::server {

// An IPv4 network, as "10.0.0.0/8" or one address.
struct ControlNetwork {
  uint32_t address = 0;  // host order
  int prefix = 32;
};

// "A.B.C.D[/N][,...]"; false with the error's words.
bool ParseControlNetworks(const std::string& text, std::vector<ControlNetwork>* networks,
                          std::string* error);
bool NetworkHas(const ControlNetwork& network, uint32_t address);

struct ControlPortSettings {
  std::string address = "127.0.0.1";
  uint16_t port = 2323;  // 0: any free port (tests)
  int maxConnections = 16;
  std::chrono::milliseconds idle{std::chrono::minutes(10)};
  std::vector<ControlNetwork> allow;  // empty: every peer
  std::string password;               // empty: no login
};

class ControlPort {
 public:
  ControlPort(ControlBackend* backend, ControlPortSettings settings);
  ~ControlPort();
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;

  // Listens and starts accepting; false with the error's words.
  bool Start(std::string* error);
  void Stop();
  uint16_t Port() const { return port_; }

 private:
  struct Connection {
    int socket = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Accept();
  void Serve(Connection* connection);
  void Reap(bool all);
  bool PasswordMatches(const std::string& given) const;

  ControlBackend* backend_;
  ControlPortSettings settings_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex lock_;  // connections_
  std::list<Connection> connections_;
};

// The password of a --control-password-file: its first line, without the
// line's end and surrounding blanks.  False with words naming the file.
bool ReadControlPassword(const std::string& path, std::string* password, std::string* error);

}  // namespace zentrel::server
