// Named simulated devices at 127.0.1.1, 127.0.1.2, ... in the order given,
// for the shared loopback fixture.
#pragma once

#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace zentrel::test {

struct NamedDevice {
  std::string name;
  bool transmitter;
};

inline LoopbackOptions NamedDevices(const std::vector<NamedDevice>& devices) {
  LoopbackOptions options;
  options.logSink = LogSink::None;
  uint8_t address[4] = {127, 0, 1, 0};
  for (const NamedDevice& device : devices) {
    ++address[3];
    options.devices.push_back(device.transmitter ? sim::MakeTransmitter(device.name, address)
                                                 : sim::MakeReceiver(device.name, address));
  }
  return options;
}

}  // namespace zentrel::test
