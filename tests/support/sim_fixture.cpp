#include "support/sim_fixture.h"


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

void BringUpHostLink(uint16_t deviceTcpPort, uint16_t deviceUdpPort, LogSink logSink) {
  const LinkConfig link = LoopbackLinkConfig(deviceTcpPort, deviceUdpPort, logSink);
  LinkConfigure(link);
  NetworkInit();
  DecoderInit(5000);
  DeviceInfoDbInit();
  DeviceInfoClear(kKindReceiver);
  DeviceInfoClear(kKindTransmitter);
}

void TakeDownHostLink() { NetworkClose(); }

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

  BringUpHostLink(simulator_->Config().tcpPort, simulator_->Config().udpPort, options.logSink);
  linkUp_ = true;
  return true;
}

void Loopback::Stop() {
  if (linkUp_) {
    TakeDownHostLink();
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
