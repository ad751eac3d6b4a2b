// Many devices at once: sixteen threads run transactions concurrently, each
// with devices of its own whose faults it chooses, beside a thread that
// holds DataIo as the desktop program does and a stranger flooding the
// answer port.  Every transaction must end with the result its fault calls
// for, every read must carry its own device's values, every request must
// reach its device once, and nothing (descriptor or thread) may be left.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/common_commands.h"
#include "link/command_exchange.h"
#include "link/link_config.h"
#include "link/socket_port.h"
#include "link/transport.h"
#include "support/sim_fixture.h"
#include "support/stranger_flood.h"

namespace zentrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSoakTime = std::chrono::seconds(45);
constexpr int kWorkers = 16;
constexpr int kDevicesPerWorker = 3;
constexpr int kPartsDevices = 2;  // the DataIo thread's own

int ThreadCount() {
  DIR* directory = ::opendir("/proc/self/task");
  if (!directory) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count;
}

struct FaultCase {
  const char* name;
  sim::Faults faults;
  int result;
  bool slow;
};

std::vector<FaultCase> FaultCases() {
  auto with = [](auto change) {
    sim::Faults faults;
    change(faults);
    return faults;
  };
  return {
      {"none", {}, 0, false},
      {"delay", with([](sim::Faults& f) { f.delayMs = 300; }), 0, false},
      {"split", with([](sim::Faults& f) { f.splitSegments = true; }), 0, false},
      {"header sum", with([](sim::Faults& f) { f.badHeaderChecksum = true; }), -3, false},
      {"refused", with([](sim::Faults& f) { f.answerCode = 0xFFFE; }), -2, false},
      {"foreign first", with([](sim::Faults& f) { f.foreignFrameFirst = true; }), 0, false},
      {"small flood", with([](sim::Faults& f) { f.floodForeignFrames = 3; }), 0, false},
      {"silent", with([](sim::Faults& f) { f.silent = true; }), -1, true},
      {"stranger", with([](sim::Faults& f) { f.answerFromOtherAddress = true; }), -1, true},
      {"data sum", with([](sim::Faults& f) { f.badDataChecksum = true; }), -1, true},
  };
}
constexpr int kQuickCases = 7;

TEST(ConcurrentSoak, EveryAnswerReachesItsOwnTransaction) {
  // A sanitizer starts a background thread of its own with the process's
  // first new thread; start it before counting, so only ours are counted.
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();
  const int descriptorsBefore = OpenDescriptorCount();
  test::Loopback loopback;
  test::LoopbackOptions options;
  options.transmitters = kWorkers * kDevicesPerWorker + kPartsDevices;
  options.receivers = 0;
  options.logSink = LogSink::None;
  std::string error;
  ASSERT_TRUE(loopback.Start(options, &error)) << error;
  sim::Simulator& simulator = loopback.Sim();

  const auto cases = FaultCases();
  const auto deadline = Clock::now() + kSoakTime;
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    std::lock_guard<std::mutex> guard(failuresLock);
    if (failures.size() < 50) failures.push_back(std::move(text));
  };
  const int devices = simulator.DeviceCount();
  std::vector<std::atomic<int>> sent(static_cast<size_t>(devices));
  std::atomic<int> transactions{0}, slowCases{0}, partsTransactions{0};

  auto worker = [&](int w) {
    ConcurrentTransactionScope scope;
    std::mt19937 random(500 + w);
    while (Clock::now() < deadline) {
      const int device = w * kDevicesPerWorker + static_cast<int>(random() % kDevicesPerWorker);
      const FaultCase& fault = random() % 100 < 5
                                   ? cases[kQuickCases + random() % (cases.size() - kQuickCases)]
                                   : cases[random() % kQuickCases];
      if (fault.slow) ++slowCases;
      simulator.SetFaults(device, fault.faults);
      const uint8_t* ip = loopback.Address(device);
      const sim::DeviceState state = simulator.State(device);
      int result;
      if (random() % 2 == 0) {
        uint8_t name[32] = {};
        result = TxGetDeviceName(ip, name);
        if (result == 0 && std::memcmp(name, state.record.deviceName, 32) != 0) {
          fail("device " + std::to_string(device) + " read another device's name");
        }
      } else {
        // A value of this transaction's own: read back, it shows the write
        // and its answer went to this device and nowhere else.
        const uint16_t group = static_cast<uint16_t>(random());
        result = TxSetGroupId(ip, group);
        if (result == 0 && simulator.State(device).groupId != group) {
          fail("device " + std::to_string(device) + " did not take its own write");
        }
      }
      ++sent[static_cast<size_t>(device)];
      simulator.SetFaults(device, sim::Faults{});
      ++transactions;
      if (result != fault.result) {
        fail(std::string("fault '") + fault.name + "' gave " + std::to_string(result) +
             ", expected " + std::to_string(fault.result));
      }
    }
  };

  // The desktop program's way: DataIo held per transaction.
  auto partsThread = [&] {
    std::mt19937 random(99);
    while (Clock::now() < deadline) {
      const int device = kWorkers * kDevicesPerWorker + static_cast<int>(random() % kPartsDevices);
      uint8_t name[32] = {};
      const int result = TxGetDeviceName(loopback.Address(device), name);
      ++sent[static_cast<size_t>(device)];
      ++partsTransactions;
      if (result != 0 || std::memcmp(name, simulator.State(device).record.deviceName, 32) != 0) {
        fail("the DataIo transaction with device " + std::to_string(device) + " gave " +
             std::to_string(result));
      }
      // A pace the simulator's request record (the latest few thousand) can
      // keep in full.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };

  test::StrangerFloodOptions floodOptions;
  floodOptions.hostPort = LinkHostTcpPort();
  floodOptions.sendFrame = true;
  test::StrangerFlood flood(floodOptions);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);
  threads.emplace_back(partsThread);
  for (auto& thread : threads) thread.join();
  flood.Stop();

  // Every request reached its device once: none lost on the way, none sent
  // twice.
  for (int device = 0; device < devices; ++device) {
    EXPECT_EQ(static_cast<int>(simulator.Requests(device).size()),
              sent[static_cast<size_t>(device)].load())
        << "device " << device;
  }
  loopback.Stop();

  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(transactions.load(), 500);
  EXPECT_GT(partsTransactions.load(), 20);
  EXPECT_GT(flood.Connections(), 100);
  RecordProperty("transactions", transactions.load());
  RecordProperty("slowCases", slowCases.load());
  if (descriptorsBefore >= 0) {
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  }
  if (threadsBefore >= 0) {
    EXPECT_EQ(ThreadCount(), threadsBefore);
  }
}

}  // namespace
}  // namespace zentrel
