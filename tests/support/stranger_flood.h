// A stranger hammering the host's answer port: from an address no
// transaction waits for, it opens a connection every intervalMs and keeps
// each open (sending nothing, or a frame when told) for holdMs, until
// stopped.  A host that spends reads, pauses or its accept queue on such
// connections loses its devices' answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "link/address_text.h"
#include "link/socket_port.h"

namespace zentrel::test {

struct StrangerFloodOptions {
  Ipv4Address from{{127, 0, 0, 66}};
  uint16_t hostPort = 0;
  int intervalMs = 100;
  int holdMs = 200;
  bool sendFrame = false;  // a well-formed answer frame on each connection
};

class StrangerFlood {
 public:
  explicit StrangerFlood(const StrangerFloodOptions& options);
  ~StrangerFlood();  // stops it
  StrangerFlood(const StrangerFlood&) = delete;
  StrangerFlood& operator=(const StrangerFlood&) = delete;

  void Stop();
  int Connections() const { return connections_.load(); }  // completed connects

 private:
  void Run();

  StrangerFloodOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace zentrel::test
