// The setup pages' reads against simulated devices: order, values, and what
// a failing read leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/read_plan.h"
#include "support/sim_fixture.h"

namespace zentrel {
namespace {

using test::SimFixture;

// Reads settings from simulated devices over the link and checks them from both ends: the report
// and the marked fields on the caller's side, and the request log on the device's side. A test
// first shapes the device with ModifyState or SetFaults, then runs ReadDeviceSettings or
// ReadFirmwareVersions against its address. Where the log is checked, ClearRequests has to come
// before the read under test, since codes and counts are compared exactly. Codes reduces a log to
// its request codes, so that one comparison covers both the number of reads and their order.
std::vector<uint32_t> Codes(const std::vector<sim::ReceivedRequest>& requests) {
  std::vector<uint32_t> codes;
  for (const auto& request : requests) codes.push_back(request.code);
  return codes;
}

class ReadPlanTest : public SimFixture {};

TEST_F(ReadPlanTest, TransmitterTwelveReadsInThePagesOrder) {
  sim().ModifyState(TxIndex(), [](sim::DeviceState& d) {
    // Six bytes take in the terminating zero of the five letters, so the string comparison below
    // ends there, whatever the field held before.
    std::memcpy(d.record.deviceName, "Lobby", 6);
    d.groupId = 1234;
    d.uartBaudrate = 9600;
    // Index 1 is the bitrate that must arrive in hdBitrate. The three requests with code 265
    // differ by their payload alone (0, 1, 2), so the codes cannot show which bitrate was asked
    // for.
    d.bitrate[1] = 7000;
    d.fhdDownscale = 2;
    d.streamOutputPath = 3;
    std::memcpy(d.encoderFirmwareVersion, "enc-9", 6);
  });
  sim().ClearRequests(TxIndex());
  TxSettings settings;
  const ReadReport report = ReadDeviceSettings(TxIp(), &settings);

  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.reads, 12);
  const auto requests = sim().Requests(TxIndex());
  EXPECT_EQ(Codes(requests),
            (std::vector<uint32_t>{31, 21, 25, 19, 23, 265, 265, 265, 267, 269, 27, 271}));
  // Stops the test if the log is short, because the payload checks index into it and the
  // comparison above does not end the test.
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(requests[5].payload, std::vector<uint8_t>{0});
  EXPECT_EQ(requests[6].payload, std::vector<uint8_t>{1});
  EXPECT_EQ(requests[7].payload, std::vector<uint8_t>{2});
  ASSERT_EQ(TxReadPlan().size(), 12u);
  EXPECT_STREQ(TxReadPlan()[0].operation, "TxGetDeviceName");

  EXPECT_TRUE(settings.deviceName.read);
  EXPECT_STREQ(reinterpret_cast<const char*>(settings.deviceName.value.data()), "Lobby");
  EXPECT_EQ(settings.groupId.value, 1234);
  EXPECT_EQ(settings.uartBaudrate.value, 9600);
  EXPECT_EQ(settings.hdBitrate.value, 7000);
  EXPECT_EQ(settings.fhdDownscale.value, 2);
  EXPECT_EQ(settings.streamOutputPath.value, 3);
  EXPECT_TRUE(settings.encoderFirmwareVersion.read);
  EXPECT_STREQ(reinterpret_cast<const char*>(settings.encoderFirmwareVersion.value.data()),
               "enc-9");
}

TEST_F(ReadPlanTest, ReceiverTenReadsInThePagesOrder) {
  sim().ModifyState(RxIndex(), [](sim::DeviceState& d) {
    // Zero is a real mode here, so the read mark is checked beside the value; a zero alone would
    // not prove that an answer arrived.
    d.screenMode = 0;
    d.osdMode = 2;
  });
  sim().ClearRequests(RxIndex());
  RxSettings settings;
  const ReadReport report = ReadDeviceSettings(RxIp(), &settings);
  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.reads, 10);
  EXPECT_EQ(Codes(sim().Requests(RxIndex())),
            (std::vector<uint32_t>{21, 25, 19, 23, 261, 27, 31, 263, 267, 269}));
  ASSERT_EQ(RxReadPlan().size(), 10u);
  EXPECT_TRUE(settings.screenMode.read);
  EXPECT_EQ(settings.screenMode.value, 0);
  EXPECT_EQ(settings.osdMode.value, 2);
  EXPECT_TRUE(settings.txIp.read);
  EXPECT_TRUE(settings.rxFirmwareVersion.read);
}

// After an upgrade only the versions are read: one transaction, the version
// fields read and every other field marked not read.
TEST_F(ReadPlanTest, VersionsAloneAreOneReadOfEachKind) {
  sim().ModifyState(TxIndex(),
                    [](sim::DeviceState& d) { std::memcpy(d.encoderFirmwareVersion, "enc-2", 6); });
  sim().ClearRequests(TxIndex());
  sim().ClearRequests(RxIndex());
  TxSettings tx;
  // The full read sets the marks first. Without it the checks that deviceName and groupId are not
  // read would pass on a fresh record, and would not show that the version read clears old marks.
  ReadDeviceSettings(TxIp(), &tx);
  // Drops the requests of the full read, which ends with the same code 271, so that the log holds
  // just what the version read sends.
  sim().ClearRequests(TxIndex());
  const ReadReport txReport = ReadFirmwareVersions(TxIp(), &tx);
  EXPECT_TRUE(txReport.Complete());
  EXPECT_EQ(txReport.reads, 1);
  EXPECT_EQ(Codes(sim().Requests(TxIndex())), std::vector<uint32_t>{271});
  EXPECT_TRUE(tx.txFirmwareVersion.read);
  EXPECT_TRUE(tx.encoderFirmwareVersion.read);
  EXPECT_STREQ(reinterpret_cast<const char*>(tx.encoderFirmwareVersion.value.data()), "enc-2");
  EXPECT_FALSE(tx.deviceName.read);
  EXPECT_FALSE(tx.groupId.read);

  RxSettings rx;
  const ReadReport rxReport = ReadFirmwareVersions(RxIp(), &rx);
  EXPECT_EQ(rxReport.reads, 1);
  EXPECT_EQ(Codes(sim().Requests(RxIndex())), std::vector<uint32_t>{269});
  EXPECT_TRUE(rx.rxFirmwareVersion.read);
  EXPECT_FALSE(rx.screenMode.read);
}

// The pages keep what the last device had in a field whose read fails; the
// mark says that it was not read this time.
TEST_F(ReadPlanTest, FailedReadsKeepTheOldValueAndAreMarkedNotRead) {
  RxSettings settings;
  // A complete read first leaves the fields marked as read, so the marks found false later must
  // have been cleared by the failing run.
  ASSERT_TRUE(ReadDeviceSettings(RxIp(), &settings).Complete());
  const uint16_t groupBefore = settings.groupId.value;
  // Changed in the local record alone. If a failed read still stored something, or the device's
  // own group came through, 4321 would be gone.
  settings.groupId.value = 4321;

  sim::Faults refusing;
  // The device still answers, but with this code. That gives -2 for each read instead of the -1 of
  // silence, and unanswered stays false.
  refusing.answerCode = 0xFFFE;
  sim().SetFaults(RxIndex(), refusing);
  const ReadReport report = ReadDeviceSettings(RxIp(), &settings);

  EXPECT_EQ(report.reads, 10);  // every read is still made
  // Must hold before front() and back() are used, which need a list that is not empty.
  ASSERT_EQ(report.failures.size(), 10u);
  EXPECT_STREQ(report.failures.front().operation, "RxGetDhcp");
  EXPECT_EQ(report.failures.front().result, -2);
  EXPECT_STREQ(report.failures.back().operation, "RxGetFirmwareVersion");
  EXPECT_FALSE(report.unanswered);
  EXPECT_FALSE(settings.groupId.read);
  EXPECT_FALSE(settings.dhcp.read);
  EXPECT_EQ(settings.groupId.value, 4321);
  // Guards the check above: had the device's own group been 4321, a value read afresh could not be
  // told from one that was kept.
  EXPECT_NE(groupBefore, 4321);
}

// The mode gives up on silence, not on failure. Here the first read fails with an answer, which
// shows that the device is there, so the other eleven reads are still made.
TEST_F(ReadPlanTest, GivingUpTakesAnAnsweredFailureForAnAnswer) {
  sim::Faults refusing;
  refusing.answerCode = 0xFFFE;
  sim().SetFaults(TxIndex(), refusing);
  TxSettings settings;
  const ReadReport report =
      ReadDeviceSettings(TxIp(), &settings, ReadMode::GiveUpIfFirstUnanswered);
  EXPECT_EQ(report.reads, 12);
  EXPECT_FALSE(report.unanswered);
}

// One silent device costs one answer window, not twelve.
TEST_F(ReadPlanTest, ASilentDeviceIsNotReadPastTheFirstRead) {
  sim::Faults silent;
  silent.silent = true;
  sim().SetFaults(TxIndex(), silent);
  sim().ClearRequests(TxIndex());
  TxSettings settings;
  const ReadReport report =
      ReadDeviceSettings(TxIp(), &settings, ReadMode::GiveUpIfFirstUnanswered);
  EXPECT_TRUE(report.unanswered);
  EXPECT_EQ(report.reads, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_STREQ(report.failures[0].operation, "TxGetDeviceName");
  EXPECT_EQ(report.failures[0].result, -1);
  // Counted by the device itself: the run did not merely stop reporting, it sent nothing more, and
  // the unanswered read was not repeated.
  EXPECT_EQ(sim().Requests(TxIndex()).size(), 1u);
}

}  // namespace
}  // namespace zentrel
