/*
 * Fills a simulator with the demo devices, starts it and hands it to the caller, who owns it.
 */
#include "server/demo_fleet.h"

namespace zentrel::server {

std::unique_ptr<sim::Simulator> StartDemoFleet(int transmitters, int receivers, LogSink logSink,
                                               LinkConfig* link, std::string* error) {
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  auto simulator = std::make_unique<sim::Simulator>(config);
  for (const sim::DeviceState& device : sim::MakeDemoSet(transmitters, receivers))
    simulator->AddDevice(device);
  // The link is built from the ports the running simulator reports; on failure *link stays
  // untouched.
  if (!simulator->Start(error)) return nullptr;
  *link = LoopbackLinkConfig(simulator->Config().tcpPort, simulator->Config().udpPort, logSink);
  return simulator;
}

}  // namespace zentrel::server
