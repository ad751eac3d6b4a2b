// About two minutes of commands from several threads, a scan and uploads,
// while the simulated devices misbehave in every way they can.  Each
// command thread owns its devices and chooses the fault before each
// transaction, so the result it must see is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/command_exchange.h"
#include "link/link_config.h"
#include "link/socket_port.h"
#include "support/sim_fixture.h"
#include "support/stranger_flood.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSoakTime = std::chrono::seconds(95);
// Longest a transaction may take, measured from the call, so including the
// wait for the link: the other two command threads and the upload may each
// hold it for a whole answer window (about ten seconds) before this one has
// its own.  Four windows, doubled for a loaded machine under a sanitizer; a
// transaction that hangs never comes back at all.
constexpr auto kLongestTransaction = std::chrono::seconds(80);

struct FaultCase {
  const char* name;
  sim::Faults faults;
  int readResult;   // expected of a read that takes a value from the payload
  int writeResult;  // expected of a write
  bool slow;        // costs a whole answer window
};

std::vector<FaultCase> FaultCases() {
  auto with = [](auto change) {
    sim::Faults faults;
    change(faults);
    return faults;
  };
  return {
      {"none", {}, 0, 0, false},
      {"delay", with([](sim::Faults& f) { f.delayMs = 300; }), 0, 0, false},
      {"split", with([](sim::Faults& f) { f.splitSegments = true; }), 0, 0, false},
      {"header sum", with([](sim::Faults& f) { f.badHeaderChecksum = true; }), -3, -3, false},
      {"refused", with([](sim::Faults& f) { f.answerCode = 0xFFFE; }), -2, -2, false},
      {"damaged", with([](sim::Faults& f) { f.answerCode = 0xFFFF; }), -3, -3, false},
      {"foreign first", with([](sim::Faults& f) { f.foreignFrameFirst = true; }), 0, 0, false},
      {"small flood", with([](sim::Faults& f) { f.floodForeignFrames = 3; }), 0, 0, false},
      {"short payload", with([](sim::Faults& f) { f.shortPayload = 0; }), kResultShortAnswer, 0,
       false},
      {"silent", with([](sim::Faults& f) { f.silent = true; }), -1, -1, true},
      {"data sum", with([](sim::Faults& f) { f.badDataChecksum = true; }), -1, -1, true},
      {"stranger", with([](sim::Faults& f) { f.answerFromOtherAddress = true; }), -1, -1, true},
      {"flood", with([](sim::Faults& f) { f.floodForeignFrames = kMaxForeignFrames + 2; }), -1, -1,
       true},
      {"split connections", with([](sim::Faults& f) { f.splitAnswer = true; }), -1, -1, true},
  };
}

struct Operation {
  const char* name;
  bool isRead;
  int (*run)(const uint8_t* ip, bool transmitter);
};

std::vector<Operation> Operations() {
  return {
      {"GetGroupId", true,
       [](const uint8_t* ip, bool tx) {
         uint16_t group = 0;
         return tx ? TxGetGroupId(ip, &group) : RxGetGroupId(ip, &group);
       }},
      {"GetIpSetup", true,
       [](const uint8_t* ip, bool tx) {
         IpSetup setup{};
         return tx ? TxGetIpSetup(ip, &setup) : RxGetIpSetup(ip, &setup);
       }},
      {"GetDeviceName", true,
       [](const uint8_t* ip, bool tx) {
         uint8_t name[32];
         return tx ? TxGetDeviceName(ip, name) : RxGetDeviceName(ip, name);
       }},
      {"Versions", true,
       [](const uint8_t* ip, bool tx) {
         uint8_t versions[64];
         return tx ? TxGetFirmwareVersions(ip, versions) : RxGetFirmwareVersion(ip, versions);
       }},
      {"SetGroupId", false,
       [](const uint8_t* ip, bool tx) { return tx ? TxSetGroupId(ip, 7) : RxSetGroupId(ip, 7); }},
      {"SetUartBaudrate", false,
       [](const uint8_t* ip, bool tx) {
         return tx ? TxSetUartBaudrate(ip, 9600) : RxSetUartBaudrate(ip, 9600);
       }},
  };
}

class FaultSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptorsBefore_ = OpenDescriptorCount();
    test::LoopbackOptions options;
    options.transmitters = 4;
    options.receivers = 4;
    options.logSink = LogSink::None;
    std::string error;
    ASSERT_TRUE(loopback_.Start(options, &error)) << error;
  }

  test::Loopback loopback_;
  int descriptorsBefore_ = -1;
};

TEST_F(FaultSoak, EveryTransactionEndsWithItsResultClassAndUploadsStayIntact) {
  sim::Simulator& simulator = loopback_.Sim();
  const auto deadline = Clock::now() + kSoakTime;
  const auto cases = FaultCases();
  const auto operations = Operations();
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    std::lock_guard<std::mutex> guard(failuresLock);
    if (failures.size() < 50) failures.push_back(std::move(text));
  };
  std::atomic<int> transactions{0}, slowCases{0}, scans{0}, uploads{0}, intactUploads{0};

  // Three command threads, each owning one transmitter and one receiver.
  auto commandThread = [&](int worker) {
    std::mt19937 random(1000 + worker);
    const int owned[2] = {worker, 4 + worker};  // tx index, rx index
    while (Clock::now() < deadline) {
      const int device = owned[random() % 2];
      const bool transmitter = device < 4;
      size_t pick = random() % 100;
      // Slow cases hold the link for a whole answer window: keep them rare.
      const FaultCase& fault = pick < 4 ? cases[9 + random() % 5] : cases[random() % 9];
      if (fault.slow) ++slowCases;
      const Operation& operation = operations[random() % operations.size()];
      simulator.SetFaults(device, fault.faults);
      const auto started = Clock::now();
      const int result = operation.run(loopback_.Address(device), transmitter);
      const auto took = Clock::now() - started;
      simulator.SetFaults(device, sim::Faults{});
      ++transactions;
      const int expected = operation.isRead ? fault.readResult : fault.writeResult;
      if (result != expected) {
        fail(std::string(operation.name) + " with fault '" + fault.name + "' gave " +
             std::to_string(result) + ", expected " + std::to_string(expected));
      }
      if (took > kLongestTransaction) {
        fail(std::string(operation.name) + " with fault '" + fault.name + "' took too long");
      }
    }
  };

  // A scan after another: whatever it lists is one of ours, once.
  auto scanThread = [&] {
    while (Clock::now() < deadline) {
      DeviceInfoClear(kKindTransmitter);
      DeviceInfoClear(kKindReceiver);
      DeviceScan(kScanAllKinds, 999);
      ++scans;
      for (int kind : {0, 1}) {
        DeviceArray listed{nullptr, 0};
        DeviceInfoGetAll(kind, &listed);
        std::set<std::vector<uint8_t>> seen;
        for (int i = 0; i < listed.count; ++i) {
          const DeviceInfo& record = listed.items[i];
          std::vector<uint8_t> key(record.deviceIp, record.deviceIp + 4);
          if (!seen.insert(key).second) fail("a scan listed a device twice");
          bool ours = false;
          for (int d = 0; d < simulator.DeviceCount(); ++d) {
            ours = ours || std::equal(key.begin(), key.end(), loopback_.Address(d));
          }
          if (!ours) fail("a scan listed a device that does not exist");
        }
        DeviceArrayFree(&listed);
      }
    }
  };

  // Uploads to the last receiver, now and then refused or losing a chunk.
  auto uploadThread = [&] {
    std::mt19937 random(77);
    const int device = 7;
    while (Clock::now() < deadline) {
      std::vector<uint8_t> image(random() % 40000);
      for (auto& byte : image) byte = static_cast<uint8_t>(random());
      sim::Faults faults;
      const int pick = static_cast<int>(random() % 10);
      if (pick == 0) faults.refuseChunk = static_cast<int>(random() % 3);
      if (pick == 1) faults.dropRequests = 1;
      if (pick == 2) faults.splitSegments = true;
      simulator.SetFaults(device, faults);
      UpgradeProgress progress;
      RxFirmwareUpload(loopback_.Address(device), image.data(), static_cast<int32_t>(image.size()),
                       &progress);
      simulator.SetFaults(device, sim::Faults{});
      ++uploads;
      const int state = progress.state.load();
      if (state == kStateSucceeded) {
        ++intactUploads;
        if (simulator.ReceivedImage(device) != image)
          fail("an upload reported success, image differs");
      } else if (!UpgradeStateIsFinal(state)) {
        fail("an upload ended in state " + std::to_string(state));
      }
    }
  };

  // A stranger keeps connecting to the answer port all along, ten times a
  // second, each connection carrying a well-formed answer frame.
  test::StrangerFloodOptions floodOptions;
  floodOptions.hostPort = LinkHostTcpPort();
  floodOptions.sendFrame = true;
  test::StrangerFlood flood(floodOptions);

  std::vector<std::thread> threads;
  for (int worker = 0; worker < 3; ++worker) threads.emplace_back(commandThread, worker);
  threads.emplace_back(scanThread);
  threads.emplace_back(uploadThread);
  for (auto& thread : threads) thread.join();
  flood.Stop();
  loopback_.Stop();
  EXPECT_GT(flood.Connections(), 100);

  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(transactions.load(), 50);
  EXPECT_GT(scans.load(), 3);
  EXPECT_GT(intactUploads.load(), 0);
  RecordProperty("transactions", transactions.load());
  RecordProperty("slowCases", slowCases.load());
  RecordProperty("uploads", uploads.load());
  if (descriptorsBefore_ >= 0) {
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_);
  }
}

}  // namespace
}  // namespace zentrel
