/*
 * Fills a simulator with demo devices and points the caller's link settings at it; in a build
 * without the simulator library, starting fails with a reason instead.
 */
#include "console/demo_devices.h"

#if ZENTREL_HAVE_SIM
#include "sim/simulator.h"
#endif

namespace zentrel {

#if ZENTREL_HAVE_SIM

// Defined here, where Simulator is a complete type, because unique_ptr needs that to delete it.
DemoDevices::~DemoDevices() = default;

std::unique_ptr<DemoDevices> StartDemoDevices(int transmitters, int receivers, LinkConfig* link,
                                              std::string* error) {
  auto demo = std::make_unique<DemoDevices>();
  sim::SimConfig config;
  // Port 0 leaves the choice of a free port to the start; the real numbers are read back from
  // Config() afterwards.
  config.tcpPort = 0;
  config.udpPort = 0;
  demo->simulator = std::make_unique<sim::Simulator>(config);
  demo->transmitters = transmitters;
  demo->receivers = receivers;

  for (const sim::DeviceState& device : sim::MakeDemoSet(transmitters, receivers)) {
    demo->simulator->AddDevice(device);
  }
  // On failure the simulator is destroyed with demo, and *link keeps its old values.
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
