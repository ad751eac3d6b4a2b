#include "console/demo_devices.h"

#include <cstdio>

#if ZENTREL_HAVE_SIM
#include "sim/simulator.h"
#endif

namespace zentrel {

#if ZENTREL_HAVE_SIM

DemoDevices::~DemoDevices() = default;

std::unique_ptr<DemoDevices> StartDemoDevices(int transmitters, int receivers, LinkConfig* link,
                                              std::string* error) {
  auto demo = std::make_unique<DemoDevices>();
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  demo->simulator = std::make_unique<sim::Simulator>(config);
  demo->transmitters = transmitters;
  demo->receivers = receivers;

  char name[32];
  for (int i = 0; i < transmitters; ++i) {
    const uint8_t address[4] = {127, 0, 1, static_cast<uint8_t>(1 + i)};
    std::snprintf(name, sizeof name, "Demo Tx %02d", i + 1);
    sim::DeviceState device = sim::MakeTransmitter(name, address);
    device.groupId = static_cast<uint16_t>(i + 1);
    demo->simulator->AddDevice(device);
  }
  for (int i = 0; i < receivers; ++i) {
    const uint8_t address[4] = {127, 0, 2, static_cast<uint8_t>(1 + i)};
    std::snprintf(name, sizeof name, "Demo Rx %02d", i + 1);
    sim::DeviceState device = sim::MakeReceiver(name, address);
    // Spread the receivers over the transmitters, so each shows a picture.
    if (transmitters > 0) device.groupId = static_cast<uint16_t>(i % transmitters + 1);
    demo->simulator->AddDevice(device);
  }
  if (!demo->simulator->Start(error)) return nullptr;

  *link = LoopbackLinkConfig(demo->simulator->Config().tcpPort, demo->simulator->Config().udpPort,
                             link->logSink);
  return demo;
}

void StopDemoDevices(std::unique_ptr<DemoDevices>& demo) {
  if (demo && demo->simulator) demo->simulator->Stop();
  demo.reset();
}

#else  // built without the simulator library

namespace sim {
class Simulator {};
}  // namespace sim

DemoDevices::~DemoDevices() = default;

std::unique_ptr<DemoDevices> StartDemoDevices(int, int, LinkConfig*, std::string* error) {
  if (error) *error = "this build has no device simulator";
  return nullptr;
}

void StopDemoDevices(std::unique_ptr<DemoDevices>& demo) { demo.reset(); }

#endif

}  // namespace zentrel
