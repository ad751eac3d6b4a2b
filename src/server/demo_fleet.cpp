#include "server/demo_fleet.h"

#include <cstdio>

namespace zentrel::server {

std::unique_ptr<sim::Simulator> StartDemoFleet(int transmitters, int receivers, LogSink logSink,
                                               LinkConfig* link, std::string* error) {
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  auto simulator = std::make_unique<sim::Simulator>(config);
  char name[32];
  for (int i = 0; i < transmitters; ++i) {
    const uint8_t address[4] = {127, 0, 1, static_cast<uint8_t>(1 + i)};
    std::snprintf(name, sizeof name, "Demo Tx %02d", i + 1);
    sim::DeviceState device = sim::MakeTransmitter(name, address);
    device.groupId = static_cast<uint16_t>(i + 1);
    simulator->AddDevice(device);
  }
  for (int i = 0; i < receivers; ++i) {
    const uint8_t address[4] = {127, 0, 2, static_cast<uint8_t>(1 + i)};
    std::snprintf(name, sizeof name, "Demo Rx %02d", i + 1);
    sim::DeviceState device = sim::MakeReceiver(name, address);
    if (transmitters > 0) device.groupId = static_cast<uint16_t>(i % transmitters + 1);
    simulator->AddDevice(device);
  }
  if (!simulator->Start(error)) return nullptr;
  *link = LoopbackLinkConfig(simulator->Config().tcpPort, simulator->Config().udpPort, logSink);
  return simulator;
}

}  // namespace zentrel::server
