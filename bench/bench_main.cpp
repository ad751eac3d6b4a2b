// zentrel_bench: the core's figures against their baselines, as one table.
#include <cstdio>
#include <memory>
#include <string>

#include "bench_report.h"
#include "bench_setup.h"
#include "discovery/device_registry.h"
#include "link/frame_codec.h"
#include "link/link_config.h"
#include "link/transport.h"

namespace zentrel::bench {

// Defined elsewhere; main picks among them by name.
void RunExchangeBench(Report& report);
void RunUploadBench(Report& report);
void RunDiscoveryBench(Report& report);
void RunRegistryBench(Report& report);
void RunHostileBench(Report& report);
void RunFleetBench(Report& report);
// withSerial: also all 32 one after another (about six minutes).
void RunFleetUpgradeBench(Report& report, bool withSerial);

namespace {

void BringUpLink(uint16_t deviceTcpPort, uint16_t deviceUdpPort) {
  const LinkConfig link = LoopbackLinkConfig(deviceTcpPort, deviceUdpPort, LogSink::None);
  LinkConfigure(link);
  NetworkInit();
  DecoderInit(5000);
  DeviceInfoDbInit();
}

}  // namespace

// The simulator starts first, because the link needs its ports: both are asked for as 0 and read
// back from Config() after Start. When the start fails, the reason goes to stderr, the link is not
// brought up and the result is null.
std::unique_ptr<sim::Simulator> StartLoopback(const std::vector<sim::DeviceState>& devices,
                                              int installMs) {
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  config.rebootMs = 100;
  config.installMs = installMs;
  auto simulator = std::make_unique<sim::Simulator>(config);
  for (const auto& device : devices) simulator->AddDevice(device);
  std::string error;
  if (!simulator->Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return nullptr;
  }
  BringUpLink(simulator->Config().tcpPort, simulator->Config().udpPort);
  return simulator;
}

void StartLinkAgainst(uint16_t deviceTcpPort) { BringUpLink(deviceTcpPort, 9); }

// Closes the link before the simulator it talks to, and leaves the caller's pointer null. The
// pointer must not be null on entry, so a failed StartLoopback must not be passed on to here.
void StopLoopback(std::unique_ptr<sim::Simulator>& simulator) {
  NetworkClose();
  simulator->Stop();
  simulator.reset();
}

}  // namespace zentrel::bench

int main(int argc, char** argv) {
  using namespace zentrel::bench;
  // Without an argument all the benches run, the fleet upgrade with its serial part. "discovery"
  // runs the registry bench too, and "fleet-upgrade-runner" runs only when named. An unknown name
  // runs nothing and prints a table without rows.
  const std::string only = argc > 1 ? argv[1] : "";
  Report report;
  if (only.empty() || only == "exchange") RunExchangeBench(report);
  if (only.empty() || only == "upload") RunUploadBench(report);
  if (only.empty() || only == "discovery") RunDiscoveryBench(report);
  if (only.empty() || only == "discovery" || only == "registry") RunRegistryBench(report);
  if (only.empty() || only == "hostile") RunHostileBench(report);
  if (only.empty() || only == "fleet") RunFleetBench(report);
  if (only.empty() || only == "fleet-upgrade") RunFleetUpgradeBench(report, true);
  if (only == "fleet-upgrade-runner") RunFleetUpgradeBench(report, false);
  report.Print();
  return 0;
}
