// Update plans: which writes, in which order, what a failure stops, and the
// read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/update_plan.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

std::vector<std::string> Operations(const UpdatePlan& plan) {
  std::vector<std::string> operations;
  for (const UpdateStep& step : plan.steps) operations.emplace_back(step.operation);
  return operations;
}

std::vector<uint32_t> Codes(const std::vector<sim::ReceivedRequest>& requests) {
  std::vector<uint32_t> codes;
  for (const auto& request : requests) codes.push_back(request.code);
  return codes;
}

TxSettings EveryTxFieldGiven() {
  TxSettings w;
  w.deviceName.Set(TextField{'N'});
  w.dhcp.Set(0);
  w.ipSetup.Set(IpSetup{{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}});
  w.uartBaudrate.Set(9600);
  w.fhdBitrate.Set(1);
  w.hdBitrate.Set(2);
  w.sdBitrate.Set(3);
  w.streamOutputPath.Set(1);
  w.fhdDownscale.Set(1);
  w.hdDownscale.Set(2);
  w.groupId.Set(7);
  w.macAddress.Set(MacAddress{1, 2, 3, 4, 5, 6});
  return w;
}

RxSettings EveryRxFieldGiven() {
  RxSettings w;
  w.deviceName.Set(TextField{'R'});
  w.dhcp.Set(0);
  w.ipSetup.Set(IpSetup{{10, 0, 0, 3}, {255, 0, 0, 0}, {10, 0, 0, 1}});
  w.uartBaudrate.Set(57600);
  w.screenMode.Set(0);
  w.groupId.Set(9);
  w.osdMode.Set(2);
  w.macAddress.Set(MacAddress{6, 5, 4, 3, 2, 1});
  return w;
}

TEST(UpdatePlan, EveryGivenSettingInThePagesUpdateOrder) {
  EXPECT_EQ(Operations(PlanGivenSettings(EveryTxFieldGiven())),
            (std::vector<std::string>{"TxSetDhcp", "TxSetStreamOutputPath", "TxSetUartBaudrate",
                                      "TxSetGroupId", "TxSetDownscale", "TxSetDownscale",
                                      "TxSetVideoBitrate", "TxSetVideoBitrate", "TxSetVideoBitrate",
                                      "TxSetIpSetup", "TxSetMacAddress", "TxSetDeviceName"}));
  EXPECT_EQ(Operations(PlanGivenSettings(EveryRxFieldGiven())),
            (std::vector<std::string>{"RxSetDhcp", "RxSetScreenMode", "RxSetUartBaudrate",
                                      "RxSetGroupId", "RxSetIpSetup", "RxSetMacAddress",
                                      "RxSetDeviceName", "RxSetOsdMode"}));
  // Read-only fields are never written, given or not.
  TxSettings versions;
  versions.txFirmwareVersion.Set(TextField{'v'});
  EXPECT_TRUE(PlanGivenSettings(versions).Empty());
}

// The pages' Update: only what differs from the record read; `set`: every
// key given, equal or not.  Both from one wanted record.
TEST(UpdatePlan, ChangedOnlyAndEveryGivenAreTwoWaysToBuildOnePlan) {
  TxSettings current = EveryTxFieldGiven();
  TxSettings wanted = current;
  EXPECT_TRUE(PlanChangedSettings(current, wanted).Empty());
  EXPECT_EQ(PlanGivenSettings(wanted).steps.size(), 12u);

  wanted.groupId.value = 1234;
  wanted.hdDownscale.value = 1;
  wanted.deviceName.value[31] = 'x';  // a difference in the last byte counts
  const UpdatePlan changed = PlanChangedSettings(current, wanted);
  EXPECT_EQ(Operations(changed),
            (std::vector<std::string>{"TxSetGroupId", "TxSetDownscale", "TxSetDeviceName"}));
  EXPECT_TRUE(changed.Writes(SettingId::HdDownscale));
  EXPECT_FALSE(changed.Writes(SettingId::FhdDownscale));

  // A field not given is not written even where it differs.
  wanted.groupId.read = false;
  EXPECT_FALSE(PlanChangedSettings(current, wanted).Writes(SettingId::GroupId));
}

// A field whose read failed holds no value of the device's: not given, it is
// never written, whatever stands in its place; given, it is written even
// where that stand-in equals the wanted value (the device's own is unknown).
TEST(UpdatePlan, AFieldThatWasNotReadIsWrittenOnlyWhenGiven) {
  const struct {
    const char* name;
    bool given;
    bool sameAsStandIn;
    bool written;
  } cases[] = {
      {"not given, differs from the stand-in", false, false, false},
      {"not given, equals the stand-in", false, true, false},
      {"given, differs from the stand-in", true, false, true},
      {"given, equals the stand-in", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As after a pick whose baud rate and HD downscale reads failed: the
    // record's values are what an empty record holds, marked not read.
    TxSettings current = EveryTxFieldGiven();
    current.uartBaudrate = Field<int>{};
    current.hdDownscale = Field<int>{};
    TxSettings wanted = current;
    wanted.groupId.Set(1234);  // an edit of a field that was read
    const int baudrate = c.sameAsStandIn ? 0 : 115200;
    const int hdDownscale = c.sameAsStandIn ? 0 : 1;
    if (c.given) {
      wanted.uartBaudrate.Set(baudrate);
      wanted.hdDownscale.Set(hdDownscale);
    } else {
      wanted.uartBaudrate.value = baudrate;
      wanted.hdDownscale.value = hdDownscale;
    }
    const UpdatePlan plan = PlanChangedSettings(current, wanted);
    EXPECT_EQ(plan.Writes(SettingId::UartBaudrate), c.written);
    EXPECT_EQ(plan.Writes(SettingId::HdDownscale), c.written);
    EXPECT_TRUE(plan.Writes(SettingId::GroupId));
    EXPECT_EQ(plan.steps.size(), c.written ? 3u : 1u);
    // `set` writes what it was given, and nothing else.
    TxSettings only;
    only.uartBaudrate = wanted.uartBaudrate;
    only.hdDownscale = wanted.hdDownscale;
    EXPECT_EQ(PlanGivenSettings(only).steps.size(), c.given ? 2u : 0u);
  }
  // The same on a receiver, for the fields only it has.
  RxSettings current = EveryRxFieldGiven();
  current.osdMode = Field<int>{};
  RxSettings wanted = current;
  wanted.osdMode.value = 1;
  EXPECT_TRUE(PlanChangedSettings(current, wanted).Empty());
  wanted.osdMode.Set(0);
  EXPECT_EQ(Operations(PlanChangedSettings(current, wanted)),
            std::vector<std::string>{"RxSetOsdMode"});
}

class UpdateDeviceTest : public test::SimFixture {};

TEST_F(UpdateDeviceTest, WritesReachTheDeviceThenEverythingIsReadBack) {
  TxSettings settings;
  ASSERT_TRUE(ReadDeviceSettings(TxIp(), &settings).Complete());
  TxSettings wanted = settings;
  wanted.groupId.value = 1234;
  wanted.sdBitrate.value = 3333;
  sim().ClearRequests(TxIndex());

  std::vector<SettingId> heard;
  const UpdateOutcome outcome =
      UpdateDevice(TxIp(), PlanChangedSettings(settings, wanted), &settings,
                   [&](const UpdateStep& step) { heard.push_back(step.setting); });
  EXPECT_FALSE(outcome.Failed());
  EXPECT_EQ(outcome.written, 2);
  EXPECT_EQ(heard, (std::vector<SettingId>{SettingId::GroupId, SettingId::SdBitrate}));
  ASSERT_TRUE(outcome.readBack);
  EXPECT_TRUE(outcome.readBack->Complete());
  const auto codes = Codes(sim().Requests(TxIndex()));
  ASSERT_EQ(codes.size(), 2u + 12u);
  EXPECT_EQ(codes[0], 5u);
  EXPECT_EQ(codes[1], 257u);
  EXPECT_EQ(sim().State(TxIndex()).groupId, 1234);
  EXPECT_EQ(sim().State(TxIndex()).bitrate[2], 3333);
  EXPECT_EQ(settings.groupId.value, 1234);
}

TEST_F(UpdateDeviceTest, NothingChangedSendsNothingAndReadsNothing) {
  RxSettings settings;
  ASSERT_TRUE(ReadDeviceSettings(RxIp(), &settings).Complete());
  sim().ClearRequests(RxIndex());
  const UpdateOutcome outcome =
      UpdateDevice(RxIp(), PlanChangedSettings(settings, settings), &settings);
  EXPECT_EQ(outcome.written, 0);
  EXPECT_FALSE(outcome.readBack);
  EXPECT_TRUE(sim().Requests(RxIndex()).empty());
}

TEST_F(UpdateDeviceTest, TheFirstFailingWriteEndsTheUpdateWithoutReadBack) {
  RxSettings wanted = EveryRxFieldGiven();
  sim::Faults refusing;
  refusing.answerCode = 0xFFFE;
  sim().SetFaults(RxIndex(), refusing);
  sim().ClearRequests(RxIndex());
  RxSettings readBack;
  int heard = 0;
  const UpdateOutcome outcome = UpdateDevice(RxIp(), PlanGivenSettings(wanted), &readBack,
                                             [&](const UpdateStep&) { ++heard; });
  ASSERT_TRUE(outcome.Failed());
  EXPECT_STREQ(outcome.failure->operation, "RxSetDhcp");
  EXPECT_EQ(outcome.failure->result, -2);
  EXPECT_EQ(outcome.written, 0);
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(outcome.readBack);
  EXPECT_EQ(Codes(sim().Requests(RxIndex())), (std::vector<uint32_t>{1}));
}

}  // namespace
}  // namespace zentrel
