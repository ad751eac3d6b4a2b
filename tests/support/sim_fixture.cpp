#include "support/sim_fixture.h"

#include <cstring>

#include "discovery/device_registry.h"
#include "link/frame_codec.h"
#include "link/transport.h"

namespace zentrel::test {

sim::SimConfig LoopbackOptions::FastSimConfig() {
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  config.rebootMs = 500;
  config.installMs = 300;
  return config;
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
      ++(device.record.deviceKind == kKindTransmitter ? transmitters_ : receivers_);
    }
  }
  simulator_ = std::make_unique<sim::Simulator>(options.config);
  for (const sim::DeviceState& device : devices_) simulator_->AddDevice(device);
  if (!simulator_->Start(error)) return false;

  LinkConfig link;
  link.hostTcpPort = 0;
  link.hostUdpPort = 0;
  link.deviceTcpPort = simulator_->Config().tcpPort;
  link.deviceUdpPort = simulator_->Config().udpPort;
  const uint8_t loopbackBroadcast[4] = {127, 255, 255, 255};
  std::memcpy(link.discoveryAddress, loopbackBroadcast, 4);
  link.hostAddressGiven = true;
  const uint8_t host[4] = {127, 0, 0, 1};
  std::memcpy(link.hostAddress, host, 4);
  link.logSink = options.logSink;
  LinkConfigure(link);
  NetworkInit();
  linkUp_ = true;
  DecoderInit(5000);
  DeviceInfoDbInit();
  DeviceInfoClear(kKindReceiver);
  DeviceInfoClear(kKindTransmitter);
  return true;
}

void Loopback::Stop() {
  if (linkUp_) {
    NetworkClose();
    linkUp_ = false;
  }
  if (simulator_) simulator_->Stop();
}

void SimFixture::SetUp() {
  std::string error;
  ASSERT_TRUE(loopback_.Start(Options(), &error)) << error;
}

void SimFixture::TearDown() { loopback_.Stop(); }

}  // namespace zentrel::test
