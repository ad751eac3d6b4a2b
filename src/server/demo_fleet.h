// The demo: simulated transmitters and receivers inside the server, on
// loopback with free ports, as the desktop program's demo has them
// (transmitters at 127.0.1.x, receivers at 127.0.2.x, each receiver on a
// transmitter's group), and the link pointed at them alone.
#pragma once

#include <memory>
#include <string>

#include "link/link_config.h"
#include "sim/simulator.h"

namespace zentrel::server {

inline constexpr int kDemoTransmitters = 4;
inline constexpr int kDemoReceivers = 8;

// Null with the reason when the simulator cannot start; *link is set to
// talk to it (host 127.0.0.1, discovery to 127.255.255.255).
std::unique_ptr<sim::Simulator> StartDemoFleet(int transmitters, int receivers, LogSink logSink,
                                               LinkConfig* link, std::string* error);

}  // namespace zentrel::server
