// The demo: simulated transmitters and receivers inside the program, on
// loopback, so the console can be tried without hardware.
#pragma once

#include <memory>
#include <string>

#include "link/link_config.h"

namespace zentrel {

namespace sim {
class Simulator;
}

struct DemoDevices;

// Starts `transmitters` and `receivers` simulated devices on free loopback
// ports (transmitters at 127.0.1.1 and up, receivers at 127.0.2.1 and up)
// and sets *link so the program talks to them: host 127.0.0.1, free host
// ports, discovery to 127.255.255.255.  Null with a reason in *error when
// the simulator cannot start.
std::unique_ptr<DemoDevices> StartDemoDevices(int transmitters, int receivers, LinkConfig* link,
                                              std::string* error);

// Stops the simulator; safe to call with null.
void StopDemoDevices(std::unique_ptr<DemoDevices>& demo);

struct DemoDevices {
  std::unique_ptr<sim::Simulator> simulator;
  int transmitters = 0;
  int receivers = 0;
  ~DemoDevices();
};

}  // namespace zentrel
