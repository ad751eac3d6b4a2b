// Scans of simulated devices on loopback: query cycles, what gets listed, the
// final order, and a large installation.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

// Runs DeviceScan against simulated devices and checks the device list it leaves behind. A test
// scans first and then calls List, which copies one kind's records out of the library's array, so
// the checks work on plain values. The devices come from the fixture: the sort and large-scan
// classes override Options to choose them, while faulty replies are set in the test body before
// the scan. Entries outlive the scan that found them, so the test that scans twice clears one kind
// in between.
struct Listed {
  std::string name;
  std::vector<uint8_t> ip;
  uint16_t wordB;
};

// The tests pass 1 for transmitters and 0 for receivers. An empty array gives an empty vector.
std::vector<Listed> List(int kind) {
  DeviceArray array{nullptr, 0};
  DeviceInfoGetAll(kind, &array);
  std::vector<Listed> listed;
  for (int i = 0; i < array.count; ++i) {
    const DeviceInfo& record = array.items[i];
    const char* name = reinterpret_cast<const char*>(record.deviceName);
    // The name ends at its first zero byte or after 32 bytes, so a field filled to the end without
    // a terminator is not read past.
    listed.push_back({std::string(name, strnlen(name, 32)),
                      std::vector<uint8_t>(record.deviceIp, record.deviceIp + 4), record.wordB});
  }
  // Everything kept was copied above, so the array can go now; record and name must not be used
  // after this.
  DeviceArrayFree(&array);
  return listed;
}

class SimScan : public test::SimFixture {};

struct CycleCase {
  const char* title;
  int scanMilliseconds;
  int cycles;
};

// GoogleTest finds this by argument lookup and shows the title in its messages instead of the raw
// bytes.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.title; }

class SimScanCycles : public SimScan, public ::testing::WithParamInterface<CycleCase> {};

// Each device answers every cycle; it is still listed once.
TEST_P(SimScanCycles, RunsHalfSecondsPlusOneCyclesAndListsEachDeviceOnce) {
  DeviceScan(kScanAllKinds, GetParam().scanMilliseconds);
  EXPECT_EQ(sim().QueriesSeen(), GetParam().cycles);
  const auto tx = List(1);
  const auto rx = List(0);
  ASSERT_EQ(tx.size(), 1u);
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(tx[0].ip, std::vector<uint8_t>(TxIp(), TxIp() + 4));
  EXPECT_EQ(rx[0].ip, std::vector<uint8_t>(RxIp(), RxIp() + 4));
}

// The division drops the remainder: 999 / 500 + 1 = 2, 1000 / 500 + 1 = 3, 5000 / 500 + 1 = 11.
// The first two cases sit on either side of a step.
INSTANTIATE_TEST_SUITE_P(ScanTimes, SimScanCycles,
                         ::testing::Values(CycleCase{"Ms999", 999, 2}, CycleCase{"Ms1000", 1000, 3},
                                           CycleCase{"Ms5000", 5000, 11}),
                         [](const ::testing::TestParamInfo<CycleCase>& info) {
                           return info.param.title;
                         });

TEST_F(SimScan, KindQueriedIsTheKindThatAnswers) {
  DeviceScan(kKindTransmitter, 0);
  EXPECT_EQ(List(1).size(), 1u);
  EXPECT_TRUE(List(0).empty());
  // With the transmitters cleared, an entry in List(1) after the second scan could only have come
  // from the receiver query.
  DeviceInfoClear(1);
  DeviceScan(kKindReceiver, 0);
  EXPECT_TRUE(List(1).empty());
  EXPECT_EQ(List(0).size(), 1u);
}

struct FaultCase {
  const char* title;
  // A plain function pointer is enough because the lambdas below capture nothing. Each turns on
  // one fault in a default Faults.
  void (*set)(sim::Faults&);
  size_t transmittersListed;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.title; }

class SimScanReplyFault : public SimScan, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimScanReplyFault, TransmitterWithFaultyReply) {
  sim::Faults faults;
  GetParam().set(faults);
  sim().SetFaults(TxIndex(), faults);
  DeviceScan(kScanAllKinds, 0);
  const auto tx = List(1);
  ASSERT_EQ(tx.size(), GetParam().transmittersListed);
  // Two of the cases expect an empty list, which has no first element to look at.
  if (!tx.empty()) {
    EXPECT_EQ(tx[0].ip, std::vector<uint8_t>(TxIp(), TxIp() + 4));
  }
  EXPECT_EQ(List(0).size(), 1u) << "the receiver is unaffected";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimScanReplyFault,
    ::testing::Values(FaultCase{"KindTwoNotListed", [](sim::Faults& f) { f.discoveryKind = 2; }, 0},
                      FaultCase{"ShortRecordNotListed",
                                [](sim::Faults& f) { f.discoveryShortRecord = true; }, 0},
                      FaultCase{"SecondFrameOfADatagramIgnored",
                                [](sim::Faults& f) { f.discoveryTwoReplies = true; }, 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.title; });

class SimScanSort : public SimScan {
 protected:
  test::LoopbackOptions Options() const override {
    struct Wanted {
      const char* name;
      uint8_t ip[4];
      uint16_t wordB;
    };
    // Each group tests one rule. "Zulu" precedes "alpha" because bytes are compared, and "AB"
    // precedes "ABC". The two "A" entries follow wordB, 2 before 5, against their addresses. The
    // three "S" entries tie up to the address, where 9 comes before 10 as a number, not as text.
    const Wanted wanted[] = {{"Zulu", {127, 0, 1, 1}, 0}, {"alpha", {127, 0, 1, 2}, 0},
                             {"ABC", {127, 0, 1, 3}, 0},  {"AB", {127, 0, 1, 4}, 0},
                             {"B", {127, 0, 1, 5}, 1},    {"A", {127, 0, 1, 6}, 5},
                             {"A", {127, 0, 1, 7}, 2},    {"S", {127, 1, 0, 1}, 0},
                             {"S", {127, 0, 1, 10}, 0},   {"S", {127, 0, 1, 9}, 0}};
    test::LoopbackOptions options;
    for (const Wanted& entry : wanted) {
      sim::DeviceState device = sim::MakeTransmitter(entry.name, entry.ip);
      device.record.wordB = entry.wordB;
      options.devices.push_back(device);
    }
    return options;
  }
};

TEST_F(SimScanSort, ListEndsByNameBytesThenWordBThenAddress) {
  DeviceScan(kScanAllKinds, 0);
  std::vector<std::string> order;
  for (const Listed& device : List(1)) {
    // The first address byte is left out, being 127 for every device here.
    order.push_back(device.name + "/" + std::to_string(device.wordB) + "/" +
                    std::to_string(device.ip[1]) + "." + std::to_string(device.ip[2]) + "." +
                    std::to_string(device.ip[3]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A/2/0.1.7", "A/5/0.1.6", "AB/0/0.1.4", "ABC/0/0.1.3",
                                             "B/1/0.1.5", "S/0/0.1.9", "S/0/0.1.10", "S/0/1.0.1",
                                             "Zulu/0/0.1.1", "alpha/0/0.1.2"}));
}

class SimScanLarge : public SimScan {
 protected:
  test::LoopbackOptions Options() const override {
    test::LoopbackOptions options;
    options.transmitters = 100;
    options.receivers = 100;
    options.logSink = LogSink::None;
    return options;
  }
};

TEST_F(SimScanLarge, OneSecondScanListsAllTwoHundred) {
  // By the cycle rule this is three queries, so a device missed in one cycle can still be listed
  // by another.
  DeviceScan(kScanAllKinds, 1000);
  EXPECT_EQ(List(1).size(), 100u);
  EXPECT_EQ(List(0).size(), 100u);
}

}  // namespace
}  // namespace zentrel
