// The host's command operations against simulated devices on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "support/sim_fixture.h"

namespace zentrel::test {
namespace {

// Clears all 32 bytes first, so that whole fields can be compared with memcmp later. The text must
// fit into 32 bytes.
void Name32(const char* text, uint8_t name[32]) {
  std::memset(name, 0, 32);
  std::memcpy(name, text, std::strlen(text));
}

class LoopbackCommands : public SimFixture {};

// Makes all the writes first and reads back afterwards, so a write that disturbs another setting
// shows up as well as one that gets lost.
TEST_F(LoopbackCommands, TransmitterSettingsRoundTrip) {
  const uint8_t* ip = TxIp();
  uint8_t name[32];
  Name32("Lobby encoder", name);
  // The new address is only stored. No reboot follows, so the device keeps answering at ip for the
  // rest of the test.
  const IpSetup setup{{127, 0, 1, 90}, {255, 255, 0, 0}, {127, 0, 0, 1}};
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  ASSERT_EQ(TxSetDeviceName(ip, name), 0);
  ASSERT_EQ(TxSetDhcp(ip, 0), 0);
  ASSERT_EQ(TxSetIpSetup(ip, &setup), 0);
  ASSERT_EQ(TxSetGroupId(ip, 1234), 0);
  ASSERT_EQ(TxSetUartBaudrate(ip, 9600), 0);
  ASSERT_EQ(TxSetMacAddress(ip, mac), 0);
  ASSERT_EQ(TxSetVideoBitrate(ip, 1, 8000), 0);
  ASSERT_EQ(TxSetDownscale(ip, 0, 2), 0);
  ASSERT_EQ(TxSetDownscale(ip, 1, 2), 0);
  ASSERT_EQ(TxSetStreamOutputPath(ip, 2), 0);

  uint8_t readName[32] = {};
  // The starting values differ from those written, so a read that reports success without filling
  // its output fails below.
  int dhcp = -1, baud = 0, path = -1, fullHd = -1, hd = -1;
  IpSetup readSetup{};
  uint16_t group = 0, bitrate = 0;
  uint8_t readMac[6] = {};
  ASSERT_EQ(TxGetDeviceName(ip, readName), 0);
  ASSERT_EQ(TxGetDhcp(ip, &dhcp), 0);
  ASSERT_EQ(TxGetIpSetup(ip, &readSetup), 0);
  ASSERT_EQ(TxGetGroupId(ip, &group), 0);
  ASSERT_EQ(TxGetUartBaudrate(ip, &baud), 0);
  ASSERT_EQ(TxGetMacAddress(ip, readMac), 0);
  ASSERT_EQ(TxGetVideoBitrate(ip, 1, &bitrate), 0);
  ASSERT_EQ(TxGetDownscale(ip, &fullHd, &hd), 0);
  ASSERT_EQ(TxGetStreamOutputPath(ip, &path), 0);
  EXPECT_EQ(std::memcmp(readName, name, 32), 0);
  EXPECT_EQ(dhcp, 0);
  EXPECT_EQ(std::memcmp(&readSetup, &setup, sizeof setup), 0);
  EXPECT_EQ(group, 1234);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(std::memcmp(readMac, mac, 6), 0);
  EXPECT_EQ(bitrate, 8000);
  EXPECT_EQ(fullHd, 2);
  EXPECT_EQ(hd, 2);
  EXPECT_EQ(path, 2);

  // Two zero-padded texts of 32 bytes each, the transmitter's version and then the encoder's,
  // which starts at offset 32.
  uint8_t versions[64];
  ASSERT_EQ(TxGetFirmwareVersions(ip, versions), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(versions), "TX 2.4.1");
  EXPECT_STREQ(reinterpret_cast<const char*>(versions + 32), "ENC 1.7.0");
  int lan = 0, lock = 0, hdcp = -1;
  ASSERT_EQ(TxGetLanStatus(ip, &lan), 0);
  ASSERT_EQ(TxGetVideoLockMode(ip, &lock), 0);
  ASSERT_EQ(TxGetVideoHdcpMode(ip, &hdcp), 0);
  EXPECT_EQ(lan, 1);
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(hdcp, 0);
  DataBlockSet blocks{};
  EXPECT_EQ(TxGetDataBlocks(ip, &blocks), 0);
  EXPECT_EQ(blocks.furtherBlockCount, 0);

  // Every request arrived at the transmitter, none at the receiver.
  EXPECT_EQ(sim().Requests(TxIndex()).size(), 24u);
  // The 24 above are 10 writes, 9 reads of the same settings and 5 further reads. A request sent
  // twice would raise the count, and an operation added to this test changes it.
  EXPECT_TRUE(sim().Requests(RxIndex()).empty());
}

TEST_F(LoopbackCommands, ReceiverSettingsRoundTrip) {
  const uint8_t* ip = RxIp();
  // Screen mode 2 is written but reads back as 0 below, so this value is not kept as given. OSD
  // mode 1 comes back unchanged.
  ASSERT_EQ(RxSetScreenMode(ip, 2), 0);
  ASSERT_EQ(RxSetOsdMode(ip, 1), 0);
  int screen = -1, osd = -1, setting = -1;
  ASSERT_EQ(RxGetScreenMode(ip, &screen), 0);
  ASSERT_EQ(RxGetOsdMode(ip, &osd), 0);
  ASSERT_EQ(RxGetSettingByte(ip, &setting), 0);
  EXPECT_EQ(screen, 0);
  EXPECT_EQ(osd, 1);
  EXPECT_EQ(setting, 0);
  uint8_t version[32];
  ASSERT_EQ(RxGetFirmwareVersion(ip, version), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(version), "RX 2.4.1");
}

// Needs a second transmitter so that the receiver has another one to switch to.
class FollowingReceiver : public SimFixture {
  LoopbackOptions Options() const override {
    LoopbackOptions options;
    options.transmitters = 2;
    options.receivers = 1;
    return options;
  }
};

TEST_F(FollowingReceiver, GroupIdWriteChangesTheTransmitterFollowed) {
  uint8_t feeder[4];
  int lock = -1;
  ASSERT_EQ(RxGetTxIp(RxIp(), feeder), 0);
  EXPECT_EQ(std::memcmp(feeder, TxIp(0), 4), 0) << "all start in group 0: the first transmitter";

  // The transmitter joins group 7 first, so the receiver finds it there as soon as it changes its
  // own group.
  ASSERT_EQ(TxSetGroupId(TxIp(1), 7), 0);
  ASSERT_EQ(RxSetGroupId(RxIp(), 7), 0);
  ASSERT_EQ(RxGetTxIp(RxIp(), feeder), 0);
  EXPECT_EQ(std::memcmp(feeder, TxIp(1), 4), 0);
  ASSERT_EQ(RxGetVideoLockMode(RxIp(), &lock), 0);
  EXPECT_EQ(lock, 1);

  // Group 8 has no transmitter. Both reads still return 0 for success, so a caller has to look at
  // the zero address to learn that nothing is being followed.
  ASSERT_EQ(RxSetGroupId(RxIp(), 8), 0);
  ASSERT_EQ(RxGetTxIp(RxIp(), feeder), 0);
  const uint8_t none[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(feeder, none, 4), 0);
  ASSERT_EQ(RxGetVideoLockMode(RxIp(), &lock), 0);
  EXPECT_EQ(lock, 0);
}

TEST_F(FollowingReceiver, NameWriteChangesTheDiscoveryRecord) {
  uint8_t name[32];
  Name32("Renamed", name);
  ASSERT_EQ(TxSetDeviceName(TxIp(1), name), 0);
  // The list read below is filled by this scan, so the rename has to come before it.
  DeviceScan(kScanAllKinds, 0);
  DeviceArray tx{};
  DeviceInfoGetAll(kKindTransmitter, &tx);
  // Stops the test before items is indexed if a transmitter is missing.
  ASSERT_EQ(tx.count, 2);
  // Sorted by name: "Renamed" before "TX-01".
  EXPECT_EQ(std::memcmp(tx.items[0].deviceName, name, 32), 0);
  // The address proves that the renamed entry is the second transmitter and not the first one
  // under a new name.
  EXPECT_EQ(std::memcmp(tx.items[0].deviceIp, TxIp(1), 4), 0);
  DeviceArrayFree(&tx);
}

}  // namespace
}  // namespace zentrel::test
