// Simulated devices and the host link on loopback, for the benchmarks.
#pragma once

#include <memory>
#include <vector>

#include "sim/simulator.h"

namespace zentrel::bench {

inline constexpr uint8_t kHostAddress[4] = {127, 0, 0, 1};

// Starts the simulator with the given devices (free ports, no install time)
// and brings the host link up against it.  Null when it cannot start.
// installMs: how long a simulated device installs an uploaded image.
std::unique_ptr<sim::Simulator> StartLoopback(const std::vector<sim::DeviceState>& devices,
                                              int installMs = 0);
void StopLoopback(std::unique_ptr<sim::Simulator>& simulator);
// The host link alone, its device TCP port the given one (a bare peer).
void StartLinkAgainst(uint16_t deviceTcpPort);

}  // namespace zentrel::bench
