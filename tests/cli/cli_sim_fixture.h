// Simulated devices on loopback for tests that run the zentrel-cli program:
// the simulator runs in the test, the client in a child process pointed at
// the simulator's free ports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli_process.h"
#include "sim/simulator.h"

namespace zentrel::cli::test {

class CliSimTest : public ::testing::Test {
 protected:
  // One transmitter "TX-01" at 127.0.1.1 (index 0) and one receiver "RX-01"
  // at 127.0.1.2 (index 1), unless a test says otherwise.
  virtual std::vector<sim::DeviceState> Devices() const;
  virtual sim::SimConfig Config() const;

  void SetUp() override;
  void TearDown() override;

  sim::Simulator& Sim() { return *simulator_; }
  // The link options that point the client at the simulator.
  std::vector<std::string> LinkArguments() const;
  // Runs the client with the link options in front of `args`.
  CliResult Cli(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // The request codes a device received, in order.
  std::vector<uint32_t> Codes(int index) const;
  // True when no device received anything, queries included.
  bool NothingSent() const;

  static constexpr const char* kTxIp = "127.0.1.1";
  static constexpr const char* kRxIp = "127.0.1.2";

 private:
  std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace zentrel::cli::test
