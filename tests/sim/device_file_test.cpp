/*
 * Checks how JSON text becomes simulated devices, and how a numbered set of devices is made
 * without a file. The fixture writes a test's text to a path of its own and passes that path to
 * LoadDeviceFile, which returns success, fills the device list and reports problems through an
 * error string. Successful loads are compared field by field, failed ones by a fragment of the
 * message. MakeDeviceSet touches no file, so its test does without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace zentrel::sim {
namespace {

class DeviceFile : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. The result is ignored because a test need not have created
  // the file; a FIFO left at the path is removed the same way.
  void TearDown() override { std::remove(path_.c_str()); }

  // The stream is a temporary, closed at the end of its statement, so the text is on file before
  // the loader opens it. Opening truncates, which lets one test call this repeatedly.
  bool Load(const std::string& text, std::vector<DeviceState>* devices, std::string* error) {
    std::ofstream(path_) << text;
    return LoadDeviceFile(path_, devices, error);
  }

  // Set when the fixture object is built, which happens once per test, so current_test_info()
  // names the running test and tests in parallel do not share a file.
  std::string path_ = ::testing::TempDir() + "zentrel_sim_devices_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
};

TEST_F(DeviceFile, ReadsEveryKey) {
  // The two devices also vary the spelling: "tx" and "receiver" as kinds, false and 1 for dhcp, a
  // MAC with colons and one without. "address" ends in 10 and "ipAddress" in 11, so that swapping
  // their targets, record.deviceIp and ipSetup.address, would show.
  const char* text = R"({"devices": [
    {"kind": "tx", "name": "Lobby", "address": "127.0.2.10", "wordA": 7, "wordB": 8, "tail": [1, 2, 3],
     "dhcp": false, "ipAddress": "127.0.2.11", "netmask": "255.255.0.0", "gateway": "127.0.2.1",
     "groupId": 1234, "uartBaudrate": 9600, "mac": "00:1A:2B:3C:4D:5E", "lanStatus": 0, "hdcpMode": 1,
     "videoLock": 0, "bitrates": [1, 2, 3], "fhdDownscale": 2, "hdDownscale": 2, "streamOutputPath": 3,
     "txVersion": "TX 9", "encoderVersion": "ENC 9"},
    {"kind": "receiver", "name": "Hall", "address": "127.0.2.20", "screenMode": 0, "osdMode": 2,
     "settingByte": 66, "rxVersion": "RX 9", "mac": "021122334455", "dhcp": 1}
  ]})";
  std::vector<DeviceState> devices;
  std::string error;
  ASSERT_TRUE(Load(text, &devices, &error)) << error;
  // Fatal on a mismatch, because both elements are indexed below.
  ASSERT_EQ(devices.size(), 2u);
  const DeviceState& tx = devices[0];
  EXPECT_STREQ(reinterpret_cast<const char*>(tx.record.deviceName), "Lobby");
  EXPECT_EQ(tx.record.deviceIp[3], 10);
  EXPECT_EQ(tx.record.deviceKind, 1);
  EXPECT_EQ(tx.record.wordA, 7);
  EXPECT_EQ(tx.record.wordB, 8);
  EXPECT_EQ(tx.record.tail[2], 3);
  EXPECT_EQ(tx.dhcp, 0);
  EXPECT_EQ(tx.ipSetup.address[3], 11);
  EXPECT_EQ(tx.ipSetup.netmask[2], 0);
  EXPECT_EQ(tx.ipSetup.gateway[3], 1);
  EXPECT_EQ(tx.groupId, 1234);
  EXPECT_EQ(tx.uartBaudrate, 9600u);
  EXPECT_EQ(tx.macAddress[1], 0x1A);
  EXPECT_EQ(tx.macAddress[5], 0x5E);
  EXPECT_EQ(tx.lanStatus, 0);
  EXPECT_EQ(tx.hdcpMode, 1);
  EXPECT_EQ(tx.videoLockMode, 0);
  EXPECT_EQ(tx.bitrate[2], 3);
  EXPECT_EQ(tx.fhdDownscale, 2);
  EXPECT_EQ(tx.hdDownscale, 2);
  EXPECT_EQ(tx.streamOutputPath, 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(tx.txFirmwareVersion), "TX 9");
  EXPECT_STREQ(reinterpret_cast<const char*>(tx.encoderFirmwareVersion), "ENC 9");
  const DeviceState& rx = devices[1];
  EXPECT_EQ(rx.record.deviceKind, 0);
  EXPECT_EQ(rx.screenMode, 0);
  EXPECT_EQ(rx.osdMode, 2);
  EXPECT_EQ(rx.settingByte, 66);
  // Without colons the digits are taken in pairs: "021122334455" starts with byte 0x02 and ends
  // with 0x55.
  EXPECT_EQ(rx.macAddress[0], 0x02);
  EXPECT_EQ(rx.macAddress[5], 0x55);
  EXPECT_STREQ(reinterpret_cast<const char*>(rx.rxFirmwareVersion), "RX 9");
  // Keys not given keep the defaults.
  EXPECT_EQ(rx.groupId, 0);
  // No "ipAddress" was given for this device, so its IP setup takes over "address", 127.0.2.20.
  EXPECT_EQ(std::memcmp(rx.ipSetup.address, rx.record.deviceIp, 4), 0);
}

// The list may stand alone, without the object and its "devices" key around it.
TEST_F(DeviceFile, APlainListAndA32ByteName) {
  std::vector<DeviceState> devices;
  std::string error;
  ASSERT_TRUE(Load(
      R"([{"kind": "rx", "name": "12345678901234567890123456789012", "address": "127.0.0.2"}])",
      &devices, &error))
      << error;
  ASSERT_EQ(devices.size(), 1u);
  // Compared as 32 bytes and not as a C string: a name of the full length leaves no terminator to
  // rely on.
  EXPECT_EQ(std::memcmp(devices[0].record.deviceName, "12345678901234567890123456789012", 32), 0);
}

TEST_F(DeviceFile, ProblemsAreNamed) {
  struct Case {
    const char* text;
    const char* problem;
  };
  // Several cases sit just past a limit: 256 in an address, 65536 for a group id, 33 bytes of
  // name. Keys depend on the kind, so "osdMode", read for a receiver above, is unknown for a
  // transmitter, and a misspelt key is an error rather than ignored. Devices are counted from 1 in
  // messages: the second entry is "device 2".
  const Case cases[] = {
      {"{", "not valid JSON"},
      {R"({"devices": 3})", "list of devices"},
      {R"([3])", "device 1: is not an object"},
      {R"([{"name": "A", "address": "127.0.0.2"}])", "\"kind\" is missing"},
      {R"([{"kind": "tv", "name": "A", "address": "127.0.0.2"}])", "\"kind\" must be"},
      {R"([{"kind": "tx", "address": "127.0.0.2"}])", "\"name\" is missing"},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.256"}])",
       "\"address\" is not an IPv4 address"},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0"}])",
       "\"address\" is not an IPv4 address"},
      {R"([{"kind": "tx", "name": "123456789012345678901234567890123", "address": "127.0.0.2"}])",
       "longer than 32"},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "groupId": 65536}])",
       "\"groupId\" must be a whole number"},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "groupId": "7"}])",
       "\"groupId\" must be a whole number"},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "osdMode": 1}])",
       "unknown key \"osdMode\" for a transmitter"},
      {R"([{"kind": "rx", "name": "A", "address": "127.0.0.2", "bitrates": [1, 2, 3]}])",
       "unknown key \"bitrates\""},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "grupId": 1}])",
       "unknown key \"grupId\""},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "mac": "00:11:22:33:44"}])",
       "\"mac\""},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "bitrates": [1, 2]}])",
       "\"bitrates\""},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "hdDownscale": 0}])",
       "\"hdDownscale\""},
      {R"([{"kind": "tx", "name": "A", "address": "127.0.0.2"}, {"kind": "rx", "name": "B"}])",
       "device 2: \"address\" is missing"},
  };
  for (const Case& c : cases) {
    // Starts with one element so that either kind of change shows: clearing the list would leave
    // 0, appending to it 2. The last case needs this most, as its first device is valid and only
    // the second fails.
    std::vector<DeviceState> devices(1);
    std::string error;
    EXPECT_FALSE(Load(c.text, &devices, &error)) << c.text;
    EXPECT_NE(error.find(c.problem), std::string::npos) << c.text << " gave: " << error;
    EXPECT_NE(error.find(path_), std::string::npos) << "the message names the file";
    EXPECT_EQ(devices.size(), 1u) << "the output is left alone on failure";
  }
}

TEST_F(DeviceFile, MissingFile) {
  std::vector<DeviceState> devices;
  std::string error;
  EXPECT_FALSE(LoadDeviceFile(path_ + ".absent", &devices, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

// Refused before it is opened: opening a FIFO would wait for a writer.
TEST_F(DeviceFile, FifoAndDirectoryAreRefusedWithoutWaiting) {
  std::vector<DeviceState> devices;
  std::string error;
#ifndef _WIN32  // no FIFOs in the file system there
  // mkfifo fails if the path exists, so this relies on the path being the test's own and not yet
  // written.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(LoadDeviceFile(path_, &devices, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
#endif
  EXPECT_FALSE(LoadDeviceFile(::testing::TempDir(), &devices, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // Neither refusal may have added a device.
  EXPECT_TRUE(devices.empty());
}

TEST(DeviceSet, NamesAndAddressesCountUp) {
  const uint8_t base[4] = {127, 0, 1, 253};
  const std::vector<DeviceState> devices = MakeDeviceSet(2, 2, base);
  ASSERT_EQ(devices.size(), 4u);
  const char* names[] = {"TX-01", "TX-02", "RX-01", "RX-02"};
  const uint8_t lastOctets[][2] = {{1, 253}, {1, 254}, {2, 1}, {2, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(reinterpret_cast<const char*>(devices[i].record.deviceName), names[i]);
    EXPECT_EQ(devices[i].record.deviceIp[2], lastOctets[i][0]) << i;
    EXPECT_EQ(devices[i].record.deviceIp[3], lastOctets[i][1]) << i;
    EXPECT_EQ(devices[i].record.deviceKind, i < 2 ? 1 : 0);
  }
  EXPECT_EQ(devices[3].macAddress[1], 'R');
  // RX-02 is fourth in the list, yet this byte is 2, so it does not follow the position in the
  // list.
  EXPECT_EQ(devices[3].macAddress[5], 2);
}

}  // namespace
}  // namespace zentrel::sim
