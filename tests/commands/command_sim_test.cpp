// The command operations against simulated devices: the two families put the
// same requests on the wire, and a device's cut answers never spill into the
// caller's variables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "support/sim_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {
namespace {

class SimCommands : public test::SimFixture {};

// The common operations in one fixed order, through one family's forms.
struct CommonForms {
  int (*setDhcp)(const uint8_t*, int);
  int (*setIpSetup)(const uint8_t*, const IpSetup*);
  int (*setGroupId)(const uint8_t*, uint16_t);
  int (*setUartBaudrate)(const uint8_t*, uint32_t);
  // This and the next two members share one type, so the compiler would not notice if their
  // entries were swapped in a table below.
  int (*setMacAddress)(const uint8_t*, const uint8_t*);
  int (*setSixteenByteBlock)(const uint8_t*, const uint8_t*);
  int (*setDeviceName)(const uint8_t*, const uint8_t*);
  int (*getGroupId)(const uint8_t*, uint16_t*);
  int (*getUartBaudrate)(const uint8_t*, int*);
  int (*getIpSetup)(const uint8_t*, IpSetup*);
};

// Filled by position: both tables must follow the member order of CommonForms, and a member added
// there needs an entry in each.
const CommonForms kRxForms{RxSetDhcp,         RxSetIpSetup,    RxSetGroupId,
                           RxSetUartBaudrate, RxSetMacAddress, RxSetSixteenByteBlock,
                           RxSetDeviceName,   RxGetGroupId,    RxGetUartBaudrate,
                           RxGetIpSetup};
const CommonForms kTxForms{TxSetDhcp,         TxSetIpSetup,    TxSetGroupId,
                           TxSetUartBaudrate, TxSetMacAddress, TxSetSixteenByteBlock,
                           TxSetDeviceName,   TxGetGroupId,    TxGetUartBaudrate,
                           TxGetIpSetup};

// Sends seven writes and then three reads, ten requests in all, which the caller counts. The reads
// come last so that they can be compared with what was just written.
void RunCommonSequence(const CommonForms& forms, const uint8_t* ip) {
  // The new address is only stored: the calls after setIpSetup still reach the simulated device at
  // the old `ip`.
  const IpSetup setup{{127, 0, 1, 77}, {255, 255, 255, 0}, {127, 0, 1, 254}};
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint8_t block[16];
  // Runs from 0xF0 to 0xFF without wrapping. The last byte, 0xFF, is looked for in the device's
  // state afterwards.
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(0xF0 + i);
  uint8_t name[32] = {};
  // Copies the 12 characters without a terminator; the zeroed array supplies the padding up to 32
  // bytes.
  std::memcpy(name, "Same on both", 12);
  EXPECT_EQ(forms.setDhcp(ip, 0), 0);
  EXPECT_EQ(forms.setIpSetup(ip, &setup), 0);
  EXPECT_EQ(forms.setGroupId(ip, 1234), 0);
  EXPECT_EQ(forms.setUartBaudrate(ip, 57600), 0);
  EXPECT_EQ(forms.setMacAddress(ip, mac), 0);
  EXPECT_EQ(forms.setSixteenByteBlock(ip, block), 0);
  EXPECT_EQ(forms.setDeviceName(ip, name), 0);
  uint16_t group = 0;
  int baud = 0;
  IpSetup readBack{};
  EXPECT_EQ(forms.getGroupId(ip, &group), 0);
  EXPECT_EQ(forms.getUartBaudrate(ip, &baud), 0);
  EXPECT_EQ(forms.getIpSetup(ip, &readBack), 0);
  EXPECT_EQ(group, 1234);
  EXPECT_EQ(baud, 57600);
  EXPECT_EQ(std::memcmp(&readBack, &setup, sizeof setup), 0);
}

TEST_F(SimCommands, BothFamiliesSendTheSameCommonRequests) {
  RunCommonSequence(kRxForms, RxIp());
  RunCommonSequence(kTxForms, TxIp());
  const auto rx = sim().Requests(RxIndex());
  const auto tx = sim().Requests(TxIndex());
  // Seven writes plus three reads. Both size checks must stop the test, because the loop indexes
  // the two lists together.
  ASSERT_EQ(rx.size(), 10u);
  ASSERT_EQ(tx.size(), rx.size());
  for (size_t i = 0; i < rx.size(); ++i) {
    EXPECT_EQ(tx[i].code, rx[i].code) << i;
    EXPECT_EQ(tx[i].payload, rx[i].payload) << i;
  }
  // The device took in what was written.
  const sim::DeviceState state = sim().State(TxIndex());
  EXPECT_EQ(state.groupId, 1234);
  EXPECT_EQ(state.uartBaudrate, 57600u);
  EXPECT_EQ(state.sixteenByteBlock[15], 0xFF);
}

// With every answer payload cut to nothing, each read fails with its own
// result and leaves the caller's variables as they were; writes still pass.
TEST_F(SimCommands, EmptyAnswersFailEveryReadAndTouchNothing) {
  sim::Faults faults;
  // Zero is the payload length that is left, so the answers still arrive but carry no bytes.
  faults.shortPayload = 0;
  sim().SetFaults(TxIndex(), faults);
  sim().SetFaults(RxIndex(), faults);
  const uint8_t* tx = TxIp();
  const uint8_t* rx = RxIp();

  // One marker serves both loops and is checked once after them, since no failing read may store
  // anything.
  int value = 77;
  // The list's type is deduced, so every read in it must have the same signature, with an int
  // result. Reads into other types are called one by one below.
  for (auto read : {TxGetLanStatus, TxGetVideoHdcpMode, TxGetVideoLockMode, TxGetDhcp,
                    TxGetUartBaudrate, TxGetStreamOutputPath}) {
    EXPECT_EQ(read(tx, &value), kResultShortAnswer);
  }
  for (auto read : {RxGetLanStatus, RxGetScreenMode, RxGetOsdMode, RxGetSettingByte}) {
    EXPECT_EQ(read(rx, &value), kResultShortAnswer);
  }
  EXPECT_EQ(value, 77);
  uint16_t word = 77;
  EXPECT_EQ(TxGetGroupId(tx, &word), kResultShortAnswer);
  EXPECT_EQ(TxGetVideoBitrate(tx, 0, &word), kResultShortAnswer);
  EXPECT_EQ(word, 77);
  int fullHd = 77, hd = 77;
  EXPECT_EQ(TxGetDownscale(tx, &fullHd, &hd), kResultShortAnswer);
  EXPECT_EQ(fullHd + hd, 154);
  // Five reads share this buffer. Comparing all 64 bytes afterwards shows a stray store anywhere
  // in it, not just at the start.
  std::vector<uint8_t> bytes(64, 0xA5);
  EXPECT_EQ(TxGetFirmwareVersions(tx, bytes.data()), kResultShortAnswer);
  EXPECT_EQ(TxGetMacAddress(tx, bytes.data()), kResultShortAnswer);
  EXPECT_EQ(RxGetDeviceName(rx, bytes.data()), kResultShortAnswer);
  EXPECT_EQ(RxGetTxIp(rx, bytes.data()), kResultShortAnswer);
  EXPECT_EQ(RxGetFirmwareVersion(rx, bytes.data()), kResultShortAnswer);
  EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0xA5));
  IpSetup setup{};
  std::memset(&setup, 0x5A, sizeof setup);
  EXPECT_EQ(RxGetIpSetup(rx, &setup), kResultShortAnswer);
  EXPECT_EQ(setup.gateway[3], 0x5A);
  // The first leading byte is the one to watch: with a block count of zero this read keeps the
  // leading bytes although it fails, but an empty answer must not get that far.
  DataBlockSet blocks;
  std::memset(&blocks, 0x5A, sizeof blocks);
  EXPECT_EQ(TxGetDataBlocks(tx, &blocks), kResultShortAnswer);
  EXPECT_EQ(blocks.leading[0], 0x5A);

  // Writes do not read their answers.
  EXPECT_EQ(TxSetGroupId(tx, 5), 0);
  EXPECT_EQ(RxSetOsdMode(rx, 1), 0);
  // The upgrade status reads an empty answer as 0.
  int status = 77;
  // Starting from 77 shows that the 0 is really stored, not merely left over.
  EXPECT_EQ(RxGetUpgradeStatus(rx, &status), 0);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zentrel
