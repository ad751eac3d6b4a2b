// One status cycle per kind, and the device actions by kind.
#include <gtest/gtest.h>

#include <vector>

#include "devices/status_cycle.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

// Keeps only the codes, in order of arrival, so one vector comparison checks which requests were
// made, how many, and in what sequence.
std::vector<uint32_t> Codes(const std::vector<sim::ReceivedRequest>& requests) {
  std::vector<uint32_t> codes;
  for (const auto& request : requests) codes.push_back(request.code);
  return codes;
}

class StatusCycleTest : public test::SimFixture {};

TEST_F(StatusCycleTest, TransmitterThreeReadsReceiverFour) {
  // The lock and HDCP values differ on purpose: with 0 and 1, a reader that stored one in the
  // other's field would fail below.
  sim().ModifyState(TxIndex(), [](sim::DeviceState& d) {
    d.lanStatus = 2;
    d.hdcpMode = 1;
    d.videoLockMode = 0;
  });
  // Empties the log so that the comparison sees this cycle's requests and nothing sent earlier.
  sim().ClearRequests(TxIndex());
  const DeviceStatus tx = ReadDeviceStatus(DeviceKind::Transmitter, TxIp());
  EXPECT_EQ(Codes(sim().Requests(TxIndex())), (std::vector<uint32_t>{13, 17, 15}));
  EXPECT_FALSE(tx.failure);
  EXPECT_EQ(tx.lanStatus.value, 2);
  EXPECT_EQ(tx.videoLockMode.value, 0);
  EXPECT_EQ(tx.videoHdcpMode.value, 1);
  // Only a receiver makes the fourth read, 263 in its list below, so here the field must stay
  // marked as not read.
  EXPECT_FALSE(tx.txIp.read);
  EXPECT_EQ(StatusReadCount(DeviceKind::Transmitter), 3);

  sim().ClearRequests(RxIndex());
  const DeviceStatus rx = ReadDeviceStatus(DeviceKind::Receiver, RxIp());
  EXPECT_EQ(Codes(sim().Requests(RxIndex())), (std::vector<uint32_t>{13, 17, 15, 263}));
  EXPECT_FALSE(rx.failure);
  EXPECT_TRUE(rx.txIp.read);
  EXPECT_EQ(StatusReadCount(DeviceKind::Receiver), 4);
  const MonitorValues shown = MonitorValuesOf(rx);
  EXPECT_EQ(shown.lanStatus, rx.lanStatus.value);
  EXPECT_EQ(shown.txIp, rx.txIp.value);
}

// After a failed read the monitor shows every value as 0, whatever the
// earlier reads of the cycle found.
TEST_F(StatusCycleTest, TheCycleStopsAtTheFirstFailureAndShowsZeros) {
  // Every answer now carries an error code. The request still reaches the log, so a single 13
  // there proves that the cycle gave up after its first read.
  sim::Faults refusing;
  refusing.answerCode = 0xFFFF;
  sim().SetFaults(RxIndex(), refusing);
  sim().ClearRequests(RxIndex());
  const DeviceStatus rx = ReadDeviceStatus(DeviceKind::Receiver, RxIp());
  EXPECT_EQ(Codes(sim().Requests(RxIndex())), (std::vector<uint32_t>{13}));
  ASSERT_TRUE(rx.failure);
  EXPECT_STREQ(rx.failure->operation, "RxGetLanStatus");
  EXPECT_EQ(rx.failure->result, -3);
  EXPECT_FALSE(rx.lanStatus.read);

  // Built by hand, because the refusing device above fails at once and cannot give a cycle with
  // good reads before the failure. The two values of 1 must come out as 0.
  DeviceStatus partly;
  partly.kind = DeviceKind::Receiver;
  partly.lanStatus.Set(1);
  partly.videoLockMode.Set(1);
  partly.failure = CommandFailure{"RxGetVideoHdcpMode", -1};
  const MonitorValues shown = MonitorValuesOf(partly);
  EXPECT_EQ(shown.lanStatus, 0);
  EXPECT_EQ(shown.videoLockMode, 0);
  EXPECT_EQ(shown.txIp, Ipv4Address{});
}

TEST_F(StatusCycleTest, ActionsGoToTheKindsCommands) {
  sim().ClearRequests(TxIndex());
  // Starts at a value the read should not give, so the 1 below must have been stored by the call.
  int lan = -1;
  EXPECT_EQ(GetLanStatus(DeviceKind::Transmitter, TxIp(), &lan), 0);
  EXPECT_EQ(lan, 1);
  EXPECT_EQ(RebootDevice(DeviceKind::Transmitter, TxIp()), 0);
  EXPECT_EQ(Codes(sim().Requests(TxIndex())), (std::vector<uint32_t>{13, 240}));
  // These two are checked by name alone, each for the kind that the requests above did not cover
  // or the action they did not use.
  EXPECT_STREQ(RebootOperation(DeviceKind::Receiver), "RxReboot");
  EXPECT_STREQ(FactoryResetOperation(DeviceKind::Transmitter), "TxFactoryReset");
}

}  // namespace
}  // namespace zentrel
