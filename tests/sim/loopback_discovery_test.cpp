// Discovery queries answered by simulated devices, through the host's scan.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <functional>
#include <vector>

#include "commands/common_commands.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "support/sim_fixture.h"

namespace zentrel::test {
namespace {

// Runs the host's scan against simulated devices and checks which of them end up in the registry,
// and with what record. Scan empties the registry, sends the query and copies both kinds into a
// Lists, whose destructor releases the arrays. The fixtures choose the device counts, and a test
// that needs a misbehaving or absent device sets that up before it scans. The registry is shared
// by the scans of a test, so each one has to start by clearing it.
struct Lists {
  DeviceArray tx{};
  DeviceArray rx{};
  ~Lists() {
    DeviceArrayFree(&tx);
    DeviceArrayFree(&rx);
  }
};

// One query cycle: a query, then replies until a second passes without one.
void Scan(int kind, Lists* lists) {
  // The registry outlives a scan. Without these two calls the second scan of
  // QueryForOneKindIsAnsweredByThatKindOnly would still list the three receivers found by the
  // first, where it expects none.
  DeviceInfoClear(kKindTransmitter);
  DeviceInfoClear(kKindReceiver);
  DeviceScan(kind, 0);
  DeviceInfoGetAll(kKindTransmitter, &lists->tx);
  DeviceInfoGetAll(kKindReceiver, &lists->rx);
}

class LoopbackDiscovery : public SimFixture {
  LoopbackOptions Options() const override {
    LoopbackOptions options;
    // Two and three differ on purpose for the checks: a mix-up of the kinds changes both counts.
    options.transmitters = 2;
    options.receivers = 3;
    // A rebooted device stays down far longer than any scan here, however
    // slowly a loaded machine runs it.
    options.config.rebootMs = 60000;
    return options;
  }
};

TEST_F(LoopbackDiscovery, EveryDeviceRepliesWithItsRecord) {
  Lists lists;
  Scan(kScanAllKinds, &lists);
  // These counts are asserted, not merely expected, because the loops below index the arrays up to
  // them.
  ASSERT_EQ(lists.tx.count, 2);
  ASSERT_EQ(lists.rx.count, 3);
  for (int i = 0; i < 2; ++i) {
    // Entry i is held against device i, so the test also requires the registry to list devices in
    // index order.
    const sim::DeviceState state = sim().State(TxIndex(i));
    EXPECT_EQ(std::memcmp(&lists.tx.items[i], &state.record, sizeof(DeviceInfo)), 0)
        << "transmitter " << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(lists.rx.items[i].deviceIp, RxIp(i), 4), 0) << "receiver " << i;
    EXPECT_EQ(lists.rx.items[i].deviceKind, kKindReceiver);
  }
  // One query must reach both kinds; a scan that asked once per kind would give 2 here.
  EXPECT_EQ(sim().QueriesSeen(), 1);
}

TEST_F(LoopbackDiscovery, QueryForOneKindIsAnsweredByThatKindOnly) {
  Lists receivers;
  Scan(kKindReceiver, &receivers);
  EXPECT_EQ(receivers.tx.count, 0);
  EXPECT_EQ(receivers.rx.count, 3);
  Lists transmitters;
  Scan(kKindTransmitter, &transmitters);
  EXPECT_EQ(transmitters.tx.count, 2);
  EXPECT_EQ(transmitters.rx.count, 0);
  // Two scans, one query each.
  EXPECT_EQ(sim().QueriesSeen(), 2);
}

TEST_F(LoopbackDiscovery, DiscoveryFaults) {
  struct Case {
    const char* name;
    std::function<void(sim::Faults&)> set;
    // How many of the three receivers remain listed while the middle one misbehaves.
    int receiversListed;
  };
  const Case cases[] = {
      {"reply of kind 2", [](sim::Faults& f) { f.discoveryKind = 2; }, 2},
      {"reply of the other kind", [](sim::Faults& f) { f.discoveryKind = kKindTransmitter; }, 2},
      {"short record", [](sim::Faults& f) { f.discoveryShortRecord = true; }, 2},
      {"two replies in one datagram", [](sim::Faults& f) { f.discoveryTwoReplies = true; }, 3},
      {"silent", [](sim::Faults& f) { f.silent = true; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Faults faults;
    // The case changes a fresh set of faults, so it carries nothing over from the case before it.
    c.set(faults);
    // The faulty receiver is the middle one, so a list of entries 0 and 2 shows that its
    // neighbours on both sides were kept.
    sim().SetFaults(RxIndex(1), faults);
    Lists lists;
    Scan(kScanAllKinds, &lists);
    EXPECT_EQ(lists.rx.count, c.receiversListed);
    // The kind claimed in the reply decides the list: a receiver that answers as a transmitter
    // makes 2 + 1 = 3 transmitters and leaves 2 receivers. A reply of kind 2 lands in neither
    // list.
    EXPECT_EQ(lists.tx.count, faults.discoveryKind == kKindTransmitter ? 3 : 2);
    // What is listed are the devices' own records: the faulty one's second
    // reply is not taken.
    const std::vector<int> listed =
        c.receiversListed == 3 ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 2};
    // The second condition keeps the loop inside the returned array when the count check above has
    // already failed.
    for (size_t i = 0; i < listed.size() && static_cast<int>(i) < lists.rx.count; ++i) {
      const sim::DeviceState state = sim().State(RxIndex(listed[i]));
      EXPECT_EQ(std::memcmp(&lists.rx.items[i], &state.record, sizeof(DeviceInfo)), 0)
          << "entry " << i;
    }
  }
}

// The device is down from the moment it answers the reboot command until
// long after the scan.
TEST_F(LoopbackDiscovery, RestartingDeviceDoesNotReply) {
  ASSERT_EQ(RxReboot(RxIp(0)), 0);
  Lists lists;
  Scan(kScanAllKinds, &lists);
  EXPECT_EQ(lists.rx.count, 2);
}

// Wine's ntdll names itself; Windows' does not.
bool UnderWine() {
#ifdef _WIN32
  // ntdll is mapped into every Windows process, so looking it up loads nothing and the handle
  // needs no release.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

class LargeInstallation : public SimFixture {
  LoopbackOptions Options() const override {
    LoopbackOptions options;
    options.transmitters = 500;
    options.receivers = 500;
    options.logSink = LogSink::None;
    return options;
  }
};

TEST_F(LargeInstallation, ThousandDevicesAnswerOneQueryAndCommands) {
  // Asked at run time because the same Windows binary runs under Wine and under Windows; a
  // compile-time switch could not tell them apart.
  if (UnderWine()) {
    GTEST_SKIP() << "under wine only part of a thousand answers to one query arrive within the "
                    "scan (121 to 485 of 500 receivers in runs here), though every device "
                    "answers on Linux and the other scans pass under wine";
  }
  Lists lists;
  Scan(kScanAllKinds, &lists);
  EXPECT_EQ(lists.tx.count, 500);
  EXPECT_EQ(lists.rx.count, 500);
  // The first and last of the thousand and the two in the middle stand for the rest. The group
  // starts at 1, so a 0 afterwards was really written by the read.
  for (int index : {0, 499, 500, 999}) {
    uint16_t group = 1;
    EXPECT_EQ(TxGetGroupId(Ip(index), &group), 0) << "device " << index;
    EXPECT_EQ(group, 0);
  }
}

}  // namespace
}  // namespace zentrel::test
