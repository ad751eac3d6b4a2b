// Transactions with many simulated devices at once: each answer reaches its
// own transaction, a silent device holds up only itself, one device's
// transactions keep their order, and the DataIo-holding transactions of the
// desktop program run beside concurrent ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/common_commands.h"
#include "link/command_exchange.h"
#include "link/transport.h"
#include "support/sim_fixture.h"

namespace zentrel::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct NameRead {
  int result = 99;
  double seconds = 0;
  bool ownName = false;
};

class LoopbackConcurrent : public SimFixture {
 protected:
  LoopbackOptions Options() const override {
    LoopbackOptions options;
    options.transmitters = 24;
    options.receivers = 0;
    options.logSink = LogSink::None;
    return options;
  }

  // Reads the device's name, on this thread, concurrently or not.
  NameRead ReadName(int index, bool concurrent) {
    const sim::DeviceState state = sim().State(index);
    NameRead read;
    const auto start = Clock::now();
    uint8_t name[32] = {};
    if (concurrent) {
      ConcurrentTransactionScope scope;
      read.result = TxGetDeviceName(Ip(index), name);
    } else {
      read.result = TxGetDeviceName(Ip(index), name);
    }
    read.seconds = SecondsSince(start);
    read.ownName = std::memcmp(name, state.record.deviceName, 32) == 0;
    return read;
  }

  void Silence(int index) {
    sim::Faults faults;
    faults.silent = true;
    sim().SetFaults(index, faults);
  }
};

// Four silent devices among twenty: the others answer while the silent ones
// still wait out their windows, each with its own name.
TEST_F(LoopbackConcurrent, SilentDevicesHoldUpOnlyThemselves) {
  for (int index : {0, 5, 10, 15}) Silence(index);
  std::vector<NameRead> reads(20);
  std::vector<std::thread> threads;
  for (int index = 0; index < 20; ++index) {
    threads.emplace_back([&, index] { reads[static_cast<size_t>(index)] = ReadName(index, true); });
  }
  for (auto& thread : threads) thread.join();
  for (int index = 0; index < 20; ++index) {
    SCOPED_TRACE("device " + std::to_string(index));
    const NameRead& read = reads[static_cast<size_t>(index)];
    if (index % 5 == 0) {
      EXPECT_EQ(read.result, kResultNoAnswer);
      EXPECT_GE(read.seconds, 9.0);
    } else {
      EXPECT_EQ(read.result, 0);
      EXPECT_TRUE(read.ownName);
      // A silent device's window is 9.9 s; waiting behind one would show.
      EXPECT_LT(read.seconds, 6.0);
    }
  }
}

// An answer from an address nobody waits for is refused while other
// transactions run; theirs arrive.
TEST_F(LoopbackConcurrent, StrangersAnswerIsRefusedAmongConcurrentTransactions) {
  sim::Faults faults;
  faults.answerFromOtherAddress = true;  // 127.0.0.99: no device, no transaction
  sim().SetFaults(0, faults);
  std::vector<NameRead> reads(8);
  std::vector<std::thread> threads;
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([&, index] { reads[static_cast<size_t>(index)] = ReadName(index, true); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reads[0].result, kResultNoAnswer);
  for (int index = 1; index < 8; ++index) {
    EXPECT_EQ(reads[static_cast<size_t>(index)].result, 0) << "device " << index;
    EXPECT_TRUE(reads[static_cast<size_t>(index)].ownName) << "device " << index;
  }
}

// A desktop-program transaction (holding DataIo) to a silent device, beside
// concurrent ones: those finish during its window; a second DataIo
// transaction waits for the first, as it always did.
TEST_F(LoopbackConcurrent, DataIoTransactionsRunBesideConcurrentOnes) {
  Silence(0);
  NameRead partsSilent;
  NameRead partsSecond;
  std::thread first([&] { partsSilent = ReadName(0, false); });
  // The first holds DataIo once its request has reached the device.
  for (int i = 0; i < 100 && sim().Requests(0).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(sim().Requests(0).empty());
  std::thread second([&] { partsSecond = ReadName(1, false); });
  std::vector<NameRead> reads(6);
  std::vector<std::thread> threads;
  for (int index = 2; index < 8; ++index) {
    threads.emplace_back(
        [&, index] { reads[static_cast<size_t>(index - 2)] = ReadName(index, true); });
  }
  for (auto& thread : threads) thread.join();
  first.join();
  second.join();
  EXPECT_EQ(partsSilent.result, kResultNoAnswer);
  for (const NameRead& read : reads) {
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(read.ownName);
    EXPECT_LT(read.seconds, 6.0);
  }
  EXPECT_EQ(partsSecond.result, 0);
  EXPECT_TRUE(partsSecond.ownName);
  EXPECT_GE(partsSecond.seconds, 7.0) << "it waited for the DataIo lock";
}

// Eight threads write one device, each called a little after the one
// before, while the device answers slowly: the writes reach it in the
// order they were called, one at a time.
TEST_F(LoopbackConcurrent, OneDevicesTransactionsKeepTheirOrder) {
  sim::Faults faults;
  faults.delayMs = 300;
  sim().SetFaults(3, faults);
  sim().ClearRequests(3);
  std::vector<int> results(8, 99);
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&, n] {
      ConcurrentTransactionScope scope;
      results[static_cast<size_t>(n)] = TxSetGroupId(Ip(3), static_cast<uint16_t>(100 + n));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& thread : threads) thread.join();
  for (int result : results) EXPECT_EQ(result, 0);
  const std::vector<sim::ReceivedRequest> requests = sim().Requests(3);
  ASSERT_EQ(requests.size(), 8u);
  for (int n = 0; n < 8; ++n) {
    ASSERT_EQ(requests[static_cast<size_t>(n)].payload.size(), 2u);
    EXPECT_EQ(requests[static_cast<size_t>(n)].payload[1], 100 + n) << "request " << n;
  }
  EXPECT_EQ(sim().State(3).groupId, 107);
}

}  // namespace
}  // namespace zentrel::test
