/*
 * Starts the simulator first and the host link second, since the link needs the ports the
 * simulator ends up with, and takes them down in the reverse order. Start calls Stop first, so one
 * Loopback can be started again. The device list is kept beside the simulator because Address
 * reads from it.
 */
#include "support/sim_fixture.h"

#include "discovery/device_registry.h"

namespace zentrel::test {

sim::SimConfig LoopbackOptions::FastSimConfig() {
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  config.rebootMs = 500;
  config.installMs = 300;
  return config;
}

void BringUpHostLink(LinkSession* session, uint16_t deviceTcpPort, uint16_t deviceUdpPort,
                     LogSink logSink) {
  session->Open(LoopbackLinkConfig(deviceTcpPort, deviceUdpPort, logSink));
  DeviceInfoClear(kKindReceiver);
  DeviceInfoClear(kKindTransmitter);
}

Loopback::~Loopback() { Stop(); }

bool Loopback::Start(const LoopbackOptions& options, std::string* error) {
  Stop();
  if (options.devices.empty()) {
    devices_ = sim::MakeDeviceSet(options.transmitters, options.receivers, options.baseAddress);
    transmitters_ = options.transmitters;
    receivers_ = options.receivers;
  } else {
    devices_ = options.devices;
    transmitters_ = 0;
    receivers_ = 0;
    for (const sim::DeviceState& device : devices_) {
      // The conditional yields the counter itself, so the increment lands in one of the two; a
      // kind other than transmitter counts as a receiver.
      ++(device.record.deviceKind == kKindTransmitter ? transmitters_ : receivers_);
    }
  }
  simulator_ = std::make_unique<sim::Simulator>(options.config);
  for (const sim::DeviceState& device : devices_) simulator_->AddDevice(device);
  if (!simulator_->Start(error)) return false;

  BringUpHostLink(&link_, simulator_->Config().tcpPort, simulator_->Config().udpPort,
                  options.logSink);
  return true;
}

void Loopback::Stop() {
  link_.Close();
  if (simulator_) simulator_->Stop();
}

void SimFixture::SetUp() {
  std::string error;
  ASSERT_TRUE(loopback_.Start(Options(), &error)) << error;
}

void SimFixture::TearDown() { loopback_.Stop(); }

}  // namespace zentrel::test
