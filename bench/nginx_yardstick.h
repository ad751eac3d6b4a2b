// Debian's nginx as the yardstick for the server's HTTP figures: started on
// a free loopback port with a configuration of its own in a temporary
// folder (in the foreground, one process, no daemon), serving files from
// that folder, and stopped again.
#pragma once

#include <sys/types.h>

#include <string>

namespace zentrel::bench {

class NginxYardstick {
 public:
  NginxYardstick() = default;
  ~NginxYardstick();
  NginxYardstick(const NginxYardstick&) = delete;
  NginxYardstick& operator=(const NginxYardstick&) = delete;

  // The nginx program found on this machine, or empty.
  static std::string Program();
  // Serves `body` at `path` (e.g. "/api/v1/devices") from files under
  // `folder`; false with the reason.
  bool Start(const std::string& folder, const std::string& path, const std::string& body,
             std::string* error);
  void Stop();
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zentrel::bench
