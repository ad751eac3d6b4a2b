/*
 * Starts a simulator from the Devices and Config hooks before each test, runs the client against
 * it and reads back what the devices recorded. SetUp has to finish before Cli or LinkArguments is
 * called, because the ports handed to the client are taken from the started simulator. Codes and
 * NothingSent look at the simulator's own record, so they do not depend on what the client
 * printed.
 */
#include "cli_sim_fixture.h"

namespace zentrel::cli::test {

std::vector<sim::DeviceState> CliSimTest::Devices() const {
  const uint8_t tx[4] = {127, 0, 1, 1};
  const uint8_t rx[4] = {127, 0, 1, 2};
  return {sim::MakeTransmitter("TX-01", tx), sim::MakeReceiver("RX-01", rx)};
}

sim::SimConfig CliSimTest::Config() const {
  sim::SimConfig config;
  // Port 0 lets the system pick free ports, so concurrent runs do not collide; LinkArguments reads
  // the chosen ones back from the simulator.
  config.tcpPort = 0;
  config.udpPort = 0;
  config.rebootMs = 500;
  config.installMs = 300;
  return config;
}

void CliSimTest::SetUp() {
  simulator_ = std::make_unique<sim::Simulator>(Config());
  for (const sim::DeviceState& device : Devices()) simulator_->AddDevice(device);
  std::string error;
  ASSERT_TRUE(simulator_->Start(&error)) << error;
}

void CliSimTest::TearDown() {
  if (simulator_) simulator_->Stop();
}

std::vector<std::string> CliSimTest::LinkArguments() const {
  return {"--host-ip", "127.0.0.1", "--listen-tcp-port", "0", "--listen-udp-port", "0",
          "--device-tcp-port", std::to_string(simulator_->Config().tcpPort), "--device-udp-port",
          std::to_string(simulator_->Config().udpPort),
          // Linux delivers the loopback broadcast to every local listener.
          "--discovery-address", "127.255.255.255"};
}

CliResult CliSimTest::Cli(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  std::vector<std::string> all = LinkArguments();
  all.insert(all.end(), args.begin(), args.end());
  return RunCli(all, timeout);
}

std::vector<uint32_t> CliSimTest::Codes(int index) const {
  std::vector<uint32_t> codes;
  for (const sim::ReceivedRequest& request : simulator_->Requests(index))
    codes.push_back(request.code);
  return codes;
}

bool CliSimTest::NothingSent() const {
  for (int i = 0; i < simulator_->DeviceCount(); ++i) {
    if (!simulator_->Requests(i).empty()) return false;
  }
  // Queries are counted apart from requests, so empty request lists alone would not prove silence.
  return simulator_->QueriesSeen() == 0;
}

}  // namespace zentrel::cli::test
