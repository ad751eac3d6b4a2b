// Tests against simulated devices on loopback: a Simulator with transmitters
// and receivers at 127.0.1.x on free ports, and the host's link configured
// against it (host 127.0.0.1, host ports free, discovery to 127.255.255.255).
//
//   class ScanTest : public zentrel::test::SimFixture {
//     zentrel::test::LoopbackOptions Options() const override { ... }
//   };
//   TEST_F(ScanTest, FindsAll) { ... sim().State(0) ... TxIp() ... }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/link_session.h"
#include "link/link_config.h"
#include "sim/simulator.h"

namespace zentrel::test {

struct LoopbackOptions {
  int transmitters = 1;
  int receivers = 1;
  // Used instead of the counts when not empty.
  std::vector<sim::DeviceState> devices;
  uint8_t baseAddress[4] = {127, 0, 1, 1};
  // Ports 0 (free ones) and short restart and install times.
  sim::SimConfig config = FastSimConfig();
  LogSink logSink = LogSink::Stdout;

  static sim::SimConfig FastSimConfig();
};

// The host's link in `session` against devices on loopback ports (of a
// Simulator or of a zentrel-sim process), both registry lists emptied.  The
// session takes it down.
void BringUpHostLink(LinkSession* session, uint16_t deviceTcpPort, uint16_t deviceUdpPort,
                     LogSink logSink = LogSink::Stdout);

// Starts and stops the pair; usable without gtest fixtures too.
class Loopback {
 public:
  Loopback() = default;
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Starts the simulator, then the host link (LinkConfigure, NetworkInit,
  // DecoderInit(5000), DeviceInfoDbInit) with both registry lists emptied.
  bool Start(const LoopbackOptions& options, std::string* error = nullptr);
  // Closes the host link, then stops the simulator.  Safe to call twice.
  void Stop();

  sim::Simulator& Sim() { return *simulator_; }
  // Address a device had when it was added (index in the simulator).
  const uint8_t* Address(int index) const {
    return devices_.at(static_cast<size_t>(index)).record.deviceIp;
  }
  int Transmitters() const { return transmitters_; }
  int Receivers() const { return receivers_; }

 private:
  std::unique_ptr<sim::Simulator> simulator_;
  std::vector<sim::DeviceState> devices_;
  int transmitters_ = 0;
  int receivers_ = 0;
  LinkSession link_;
};

// One transmitter (index 0) and one receiver (index 1) unless Options()
// says otherwise.  With counts, transmitters come first in the simulator.
class SimFixture : public ::testing::Test {
 protected:
  virtual LoopbackOptions Options() const { return LoopbackOptions{}; }

  void SetUp() override;
  void TearDown() override;

  sim::Simulator& sim() { return loopback_.Sim(); }
  Loopback& loopback() { return loopback_; }
  // Simulator index of the n-th transmitter and receiver (counts only).
  int TxIndex(int n = 0) const { return n; }
  int RxIndex(int n = 0) const { return loopback_.Transmitters() + n; }
  const uint8_t* TxIp(int n = 0) const { return loopback_.Address(TxIndex(n)); }
  const uint8_t* RxIp(int n = 0) const { return loopback_.Address(RxIndex(n)); }
  const uint8_t* Ip(int index) const { return loopback_.Address(index); }

 private:
  Loopback loopback_;
};

}  // namespace zentrel::test
