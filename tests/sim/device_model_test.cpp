// The devices' answers and state changes, without sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "discovery/device_registry.h"
#include "link/frame_codec.h"
#include "link/link_utils.h"
#include "sim/device_model.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::sim {
namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kTxAddress[4] = {127, 0, 1, 1};
const uint8_t kTx2Address[4] = {127, 0, 1, 2};
const uint8_t kRxAddress[4] = {127, 0, 1, 3};

// Pads text with zeros to the 32 bytes that name and version fields have in the payloads. The copy
// length is text.size(), so text must not be longer than 32 bytes.
Bytes Name32(const std::string& text) {
  Bytes name(32, 0);
  std::memcpy(name.data(), text.data(), text.size());
  return name;
}

// Three simulated devices held in a plain vector, questioned by calling Respond directly. Time is
// the member now, which tests move forward by hand, so installations and restarts are checked to
// the millisecond without waiting. Tests reach into devices and config to prepare a case, then ask
// through Ask or Payload.
class DeviceModel : public ::testing::Test {
 protected:
  DeviceModel() {
    for (const DeviceState& state :
         {MakeTransmitter("TX-01", kTxAddress), MakeTransmitter("TX-02", kTx2Address),
          MakeReceiver("RX-01", kRxAddress)}) {
      Device device;
      device.state = state;
      // factory is copied before TX-02 gets its group below, so the 7 is not part of the state
      // that a factory reset would bring back.
      device.factory = state;
      devices.push_back(device);
    }
    // Puts TX-02 outside the receiver's starting group 0, which leaves TX-01 as the only
    // transmitter there.
    devices[kTx2].state.groupId = 7;
  }

  // Hands back the whole reply, including a requested restart. Nothing here carries that restart
  // out; a test that wants it passes reply.restart to BeginRestart.
  Reply Ask(int index, uint32_t code, const Bytes& payload) {
    return Respond(devices, index, code, payload, devices[static_cast<size_t>(index)].faults,
                   config, now);
  }
  // For requests that the device knows: the answer's code must be the request's code plus one. A
  // refused write passes this check too, since its refusal is in the payload. The check is an
  // EXPECT because an ASSERT can't be used in a function that returns a value.
  Bytes Payload(int index, uint32_t code, const Bytes& payload = {0}) {
    Reply reply = Ask(index, code, payload);
    EXPECT_EQ(reply.code, code + 1) << "code " << code;
    return reply.payload;
  }
  DeviceState& State(int index) { return devices[static_cast<size_t>(index)].state; }

  static constexpr int kTx = 0;
  static constexpr int kTx2 = 1;
  static constexpr int kRx = 2;
  std::vector<Device> devices;
  SimConfig config;
  Clock::time_point now = Clock::now();
};

TEST_F(DeviceModel, CommonReadsAnswerTheDefaults) {
  struct Case {
    uint32_t code;
    Bytes answer;
  };
  // Numbers go most significant byte first: 0x0001C200 is 115200 baud. These answers begin with a
  // status byte 0, except the device name, which is the bare 32 bytes. The MAC address ends in the
  // device's own IP address.
  const Case cases[] = {
      {kCodeGetLanStatus, {0, 1}},
      {kCodeGetVideoHdcpMode, {0, 0}},
      {kCodeGetVideoLockMode, {0, 1}},
      {kCodeGetGroupId, {0, 0, 0}},
      {kCodeGetDhcp, {0, 1}},
      {kCodeGetUartBaudrate, {0, 0x00, 0x01, 0xC2, 0x00}},
      {kCodeGetIpSetup, {0, 127, 0, 1, 1, 255, 255, 255, 0, 127, 0, 1, 254}},
      {kCodeGetMacAddress, {0, 0x02, 'T', 127, 0, 1, 1}},
      {kCodeGetDeviceName, Name32("TX-01")},
  };
  for (const Case& c : cases) EXPECT_EQ(Payload(kTx, c.code), c.answer) << "code " << c.code;
}

TEST_F(DeviceModel, WritesChangeTheState) {
  struct Case {
    const char* name;
    int device;
    uint32_t code;
    Bytes payload;
    std::function<bool(const DeviceState&)> changed;
  };
  // Each case pairs a payload with a test of the one field it must change. Multi-byte values are
  // big-endian: 0x04D2 is group 1234, 0x2580 is 9600 baud, and {0x01, 0x1F, 0x40} sets bitrate
  // class 1 to 0x1F40, which is 8000.
  const Case cases[] = {
      {"dhcp off", kTx, kCodeSetDhcp, {0}, [](const DeviceState& s) { return s.dhcp == 0; }},
      {"dhcp 2 is off", kTx, kCodeSetDhcp, {2}, [](const DeviceState& s) { return s.dhcp == 0; }},
      {"ip setup",
       kTx,
       kCodeSetIpSetup,
       {10, 0, 0, 5, 255, 0, 0, 0, 10, 0, 0, 1},
       [](const DeviceState& s) {
         // One byte is tested from each of the three addresses, and each differs from its default:
         // the address ends in 5 instead of 1, the second netmask byte is 0 instead of 255, and
         // the gateway ends in 1 instead of 254.
         return s.ipSetup.address[3] == 5 && s.ipSetup.netmask[1] == 0 && s.ipSetup.gateway[3] == 1;
       }},
      {"group",
       kTx,
       kCodeSetGroupId,
       {0x04, 0xD2},
       [](const DeviceState& s) { return s.groupId == 1234; }},
      {"baud",
       kRx,
       kCodeSetUartBaudrate,
       {0, 0, 0x25, 0x80},
       [](const DeviceState& s) { return s.uartBaudrate == 9600; }},
      {"mac",
       kRx,
       kCodeSetMacAddress,
       {1, 2, 3, 4, 5, 6},
       [](const DeviceState& s) { return s.macAddress[0] == 1 && s.macAddress[5] == 6; }},
      {"sixteen", kTx, kCodeSetSixteenByteBlock, Bytes(16, 0x77),
       [](const DeviceState& s) { return s.sixteenByteBlock[15] == 0x77; }},
      {"name", kRx, kCodeSetDeviceName, Name32("Hall screen"),
       [](const DeviceState& s) {
         // Twelve bytes are the eleven letters and the zero after them, so leftovers of a longer
         // name would show.
         return std::memcmp(s.record.deviceName, "Hall screen", 12) == 0;
       }},
      {"bitrate HD",
       kTx,
       kCodeTxSetVideoBitrate,
       {0x01, 0x1F, 0x40},
       [](const DeviceState& s) { return s.bitrate[1] == 8000; }},
      {"output path",
       kTx,
       kCodeTxSetStreamOutputPath,
       {3},
       [](const DeviceState& s) { return s.streamOutputPath == 3; }},
      {"Full HD to SD",
       kTx,
       kCodeTxSetDownscale,
       {0, 2},
       [](const DeviceState& s) { return s.fhdDownscale == 2; }},
      {"HD to SD",
       kTx,
       kCodeTxSetDownscale,
       {1, 2},
       [](const DeviceState& s) { return s.hdDownscale == 2; }},
      {"screen off",
       kRx,
       kCodeRxSetScreenMode,
       {0},
       [](const DeviceState& s) { return s.screenMode == 0; }},
      {"osd off", kRx, kCodeRxSetOsdMode, {2}, [](const DeviceState& s) { return s.osdMode == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is put back after each case so that the next one starts from the defaults. Without
    // that, "dhcp 2 is off" would pass even if the write did nothing, because "dhcp off" had
    // already stored 0.
    const DeviceState before = State(c.device);
    // Bytes{0} is one byte of value 0, the status of an accepted write. Bytes(0) with round
    // brackets would be an empty vector.
    EXPECT_EQ(Payload(c.device, c.code, c.payload), Bytes{0});
    EXPECT_TRUE(c.changed(State(c.device)));
    State(c.device) = before;
  }
}

// A refused write still gets the normal answer code; only the single status byte 1 tells it from
// an accepted one.
TEST_F(DeviceModel, RefusedWritesAnswerStatusOneAndChangeNothing) {
  struct Case {
    const char* name;
    int device;
    uint32_t code;
    Bytes payload;
  };
  // Most values sit just past a limit: 11 bytes where an IP setup takes 12, 31 where a name takes
  // 32, output path 4 where 3 is accepted, OSD mode 3 where 2 is accepted. The downscale cases
  // give an input class and a target class, and {1, 0} would scale up.
  const Case cases[] = {
      {"short ip setup", kTx, kCodeSetIpSetup, Bytes(11, 1)},
      {"short group", kTx, kCodeSetGroupId, {4}},
      {"short name", kRx, kCodeSetDeviceName, Bytes(31, 'x')},
      {"empty dhcp", kRx, kCodeSetDhcp, {}},
      {"bitrate class 3", kTx, kCodeTxSetVideoBitrate, {3, 0x1F, 0x40}},
      {"output path 4", kTx, kCodeTxSetStreamOutputPath, {4}},
      {"HD source to Full HD", kTx, kCodeTxSetDownscale, {1, 0}},
      {"Full HD source to class 3", kTx, kCodeTxSetDownscale, {0, 3}},
      {"input class 2", kTx, kCodeTxSetDownscale, {2, 2}},
      {"osd mode 3", kRx, kCodeRxSetOsdMode, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceState before = State(c.device);
    EXPECT_EQ(Payload(c.device, c.code, c.payload), Bytes{1});
    // after refers to the live state and before is a copy. The fields are compared one by one, so
    // a new case that aims at another field needs its own comparison here.
    const DeviceState& after = State(c.device);
    EXPECT_EQ(std::memcmp(&after.record, &before.record, sizeof before.record), 0);
    EXPECT_EQ(after.groupId, before.groupId);
    EXPECT_EQ(after.dhcp, before.dhcp);
    EXPECT_EQ(after.bitrate[0], before.bitrate[0]);
    EXPECT_EQ(after.streamOutputPath, before.streamOutputPath);
    EXPECT_EQ(after.fhdDownscale, before.fhdDownscale);
    EXPECT_EQ(after.hdDownscale, before.hdDownscale);
    EXPECT_EQ(after.osdMode, before.osdMode);
    EXPECT_EQ(std::memcmp(&after.ipSetup, &before.ipSetup, sizeof before.ipSetup), 0);
  }
}

TEST_F(DeviceModel, CodesFrom257MeanDifferentThingsByKind) {
  // 0x0FA0 is 4000. Its two bytes differ, so the answer below also proves the byte order.
  State(kTx).bitrate[2] = 0x0FA0;
  EXPECT_EQ(Payload(kTx, kCodeTxGetVideoBitrate, {2}), (Bytes{0, 0x0F, 0xA0}));
  EXPECT_EQ(Payload(kTx, kCodeTxGetDownscale), (Bytes{0, 0, 1}));
  EXPECT_EQ(Payload(kTx, kCodeTxGetStreamOutputPath), (Bytes{0, 0}));
  // The transmitter answers with two 32-byte texts in a row, its own version and then the
  // encoder's, 64 bytes with no status byte in front.
  Bytes versions = Name32("TX 2.4.1");
  const Bytes encoder = Name32("ENC 1.7.0");
  versions.insert(versions.end(), encoder.begin(), encoder.end());
  EXPECT_EQ(Payload(kTx, kCodeTxGetFirmwareVersions), versions);
  const Bytes blocks = Payload(kTx, kCodeTxGetDataBlocks);
  // Must be an ASSERT: the lines below index into the block, and a shorter answer would put them
  // out of range.
  ASSERT_EQ(blocks.size(), 134u);
  EXPECT_EQ(blocks[0], 0);
  EXPECT_EQ(blocks[5], 1);

  // The same codes on a receiver.
  State(kRx).screenMode = 0;
  // The OSD mode is answered as the bare value, while screen mode and setting byte come after a
  // status byte. That is why one expected answer below has a single byte and the others have two.
  State(kRx).osdMode = 2;
  State(kRx).settingByte = 0x42;
  EXPECT_EQ(Payload(kRx, kCodeRxGetScreenMode), (Bytes{0, 0}));
  EXPECT_EQ(Payload(kRx, kCodeRxGetOsdMode), Bytes{2});
  EXPECT_EQ(Payload(kRx, kCodeRxGetSettingByte), (Bytes{0, 0x42}));
  EXPECT_EQ(Payload(kRx, kCodeRxGetFirmwareVersion), Name32("RX 2.4.1"));
  EXPECT_EQ(Payload(kRx, kCodeRxSetScreenMode, {1}), Bytes{0});
  EXPECT_EQ(State(kRx).screenMode, 1);
  // The bitrate still has its starting value, which shows that the write just made was taken as a
  // receiver's screen mode and not as a transmitter's setting.
  EXPECT_EQ(State(kRx).bitrate[0], 20000) << "a receiver has no bitrates to change";
}

TEST_F(DeviceModel, UnknownCodesAreAnsweredWith0xFFFE) {
  for (uint32_t code : {0u, 33u, 41u, 254u, 273u, 0xFFFCu}) {
    // Uses Ask and not Payload, because the answer code here is fixed and Payload would fail on
    // anything but the request's code plus one.
    EXPECT_EQ(Ask(kTx, code, {0}).code, kCodeUnknownRequest) << code;
  }
  // A code that a transmitter knows is still unknown to a receiver, so the lookup has to depend on
  // the device's kind.
  EXPECT_EQ(Ask(kRx, kCodeTxGetFirmwareVersions, {0}).code, kCodeUnknownRequest);
}

TEST_F(DeviceModel, ReceiverFollowsTheFirstTransmitterOfItsGroup) {
  // Group 0: TX-01.
  EXPECT_EQ(Payload(kRx, kCodeRxGetTxIp), (Bytes{127, 0, 1, 1}));
  EXPECT_EQ(Payload(kRx, kCodeGetVideoLockMode), (Bytes{0, 1}));
  // Group 7: TX-02.
  State(kRx).groupId = 7;
  // The group was changed directly in the state, with no request sent. The answer is right only if
  // the transmitter is looked up among the devices when the question comes, not remembered from an
  // earlier one.
  EXPECT_EQ(Payload(kRx, kCodeRxGetTxIp), (Bytes{127, 0, 1, 2}));
  EXPECT_EQ(Payload(kRx, kCodeGetVideoLockMode), (Bytes{0, 1}));
  // No transmitter in group 9.
  EXPECT_EQ(Payload(kRx, kCodeSetGroupId, {0, 9}), Bytes{0});
  // Having no transmitter is not an error: the answer keeps its usual code and carries four zero
  // bytes, and the lock mode below reads 0.
  EXPECT_EQ(Payload(kRx, kCodeRxGetTxIp), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Payload(kRx, kCodeGetVideoLockMode), (Bytes{0, 0}));
}

TEST_F(DeviceModel, ReceiverLockFollowsItsTransmittersStream) {
  struct Case {
    const char* name;
    std::function<void(Device&)> change;
    uint8_t lock;
  };
  // Output paths 1 and 3 stop the network stream and cost the receiver its lock; 0 and 2 leave it
  // running. A restarting transmitter counts as not streaming, even though its stored settings are
  // unchanged.
  const Case cases[] = {
      {"streaming", [](Device&) {}, 1},
      {"source not locked", [](Device& tx) { tx.state.videoLockMode = 0; }, 0},
      {"network output off", [](Device& tx) { tx.state.streamOutputPath = 1; }, 0},
      {"all output off", [](Device& tx) { tx.state.streamOutputPath = 3; }, 0},
      {"loopthrough off only", [](Device& tx) { tx.state.streamOutputPath = 2; }, 1},
      {"restarting", [this](Device& tx) { tx.silentUntil = now + std::chrono::seconds(5); }, 0},
  };
  for (const Case& c : cases) {
    // The whole Device is saved, not just its state, because silentUntil lies outside the state
    // and would otherwise carry over from the restarting case.
    Device saved = devices[kTx];
    c.change(devices[kTx]);
    EXPECT_EQ(Payload(kRx, kCodeGetVideoLockMode), (Bytes{0, c.lock})) << c.name;
    devices[kTx] = saved;
  }
}

TEST_F(DeviceModel, RebootWithStaticAddressMovesTheDevice) {
  const uint8_t moved[4] = {127, 0, 1, 77};
  // ipSetup.address is the configured address, record.deviceIp the one in use. Writing the first
  // moves nothing until a restart with DHCP off copies it into the second.
  std::memcpy(State(kTx).ipSetup.address, moved, 4);
  config.rebootMs = 1500;

  BeginRestart(devices[kTx], Reply::Restart::Reboot, config, now);
  EXPECT_EQ(std::memcmp(State(kTx).record.deviceIp, kTxAddress, 4), 0)
      << "DHCP on keeps the address";
  // The end of the restart is exclusive: with rebootMs at 1500 the device is still silent after
  // 1400 ms and back at exactly 1500.
  EXPECT_TRUE(IsRestarting(devices[kTx], now + std::chrono::milliseconds(1400)));
  EXPECT_FALSE(IsRestarting(devices[kTx], now + std::chrono::milliseconds(1500)));

  State(kTx).dhcp = 0;
  BeginRestart(devices[kTx], Reply::Restart::Reboot, config, now);
  EXPECT_EQ(std::memcmp(State(kTx).record.deviceIp, moved, 4), 0);
}

TEST_F(DeviceModel, FactoryResetRestoresTheStartingStateButKeepsInstalledFirmware) {
  Payload(kTx, kCodeSetGroupId, {0, 42});
  Payload(kTx, kCodeSetDeviceName, Name32("Renamed"));
  Payload(kTx, kCodeSetDhcp, {0});
  // Stands for an installed firmware. The text differs from the starting "TX 2.4.1", so the check
  // after the reset can tell a kept version from a restored one. Eleven bytes include the closing
  // zero.
  std::memcpy(State(kTx).txFirmwareVersion, "TX build 1", 11);
  // Respond only asks for the reset through reply.restart and leaves the state alone, which lets
  // the answer go out before the device changes. BeginRestart below does the actual reset.
  const Reply reply = Ask(kTx, kCodeFactoryReset, {0});
  EXPECT_EQ(reply.restart, Reply::Restart::FactoryReset);
  EXPECT_EQ(State(kTx).groupId, 42) << "the reset happens once the answer is out";

  BeginRestart(devices[kTx], reply.restart, config, now);
  EXPECT_EQ(State(kTx).groupId, 0);
  EXPECT_EQ(State(kTx).dhcp, 1);
  EXPECT_EQ(std::memcmp(State(kTx).record.deviceName, "TX-01", 6), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(State(kTx).txFirmwareVersion), "TX build 1");
  EXPECT_TRUE(IsRestarting(devices[kTx], now));
  // The device is restarting at this moment, yet Respond answers, so staying silent during a
  // restart is not decided in Respond.
  EXPECT_EQ(Ask(kTx, kCodeReboot, {0}).restart, Reply::Restart::Reboot);
}

// --- Firmware intake -------------------------------------------------------

Bytes Chunk(uint8_t type, uint32_t size, uint32_t position, uint32_t length, size_t dataBytes) {
  // The header has 13 bytes: the type, then size, position and length as four bytes each, most
  // significant first. A size of 20000 becomes 00 00 4E 20.
  Bytes chunk = {type};
  for (uint32_t value : {size, position, length}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk.push_back(static_cast<uint8_t>(value >> shift));
  }
  // Each data byte is the low byte of its place in the image, so byte i of a correctly joined
  // image is i modulo 256 however it was cut. dataBytes is separate from length so that a test can
  // send a header that disagrees with its data.
  for (size_t i = 0; i < dataBytes; ++i) chunk.push_back(static_cast<uint8_t>(position + i));
  return chunk;
}

Bytes Chunk(uint8_t type, uint32_t size, uint32_t position, uint32_t length) {
  return Chunk(type, size, position, length, length);
}

// One chunk and the single status byte that must answer it; 0 means taken.
struct ChunkStep {
  Bytes chunk;
  uint8_t verdict;
};

TEST_F(DeviceModel, FirmwareChunksAreCheckedAsADeviceMust) {
  struct Case {
    const char* name;
    int device;
    std::vector<ChunkStep> steps;
  };
  // An image of 20000 bytes is cut into 8192, 8192 and 3616, with 8192 the largest chunk allowed.
  // After a chunk is taken, three positions are accepted: the next byte, the start of that same
  // chunk (a repeat), or 0 (a new upload). So 8193 after the first chunk leaves a gap, and 4096
  // after the second is neither a repeat nor the next. After a refusal even the correct next
  // position fails, until a chunk at 0 starts over.
  const Case cases[] = {
      {"receiver firmware to a receiver", kRx, {{Chunk(0, 100, 0, 100), 0}}},
      {"receiver firmware to a transmitter", kTx, {{Chunk(0, 100, 0, 100), kStateBadType}}},
      {"encoder firmware to a receiver", kRx, {{Chunk(2, 100, 0, 100), kStateBadType}}},
      {"type 3", kTx, {{Chunk(3, 100, 0, 100), kStateBadType}}},
      {"size 0", kTx, {{Chunk(1, 0, 0, 1), kStateBadSize}}},
      {"size beyond 64 MiB", kTx, {{Chunk(1, kMaxImageSize + 1, 0, 8192), kStateBadSize}}},
      {"first chunk not at 0", kTx, {{Chunk(1, 20000, 8192, 8192), kStateBadPosition}}},
      {"gap",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0}, {Chunk(1, 20000, 8193, 100), kStateBadPosition}}},
      {"first chunk again starts over",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0},
        {Chunk(1, 20000, 0, 8192), 0},
        {Chunk(1, 20000, 8192, 8192), 0}}},
      {"last chunk again is taken once",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0},
        {Chunk(1, 20000, 8192, 8192), 0},
        {Chunk(1, 20000, 8192, 8192), 0},
        {Chunk(1, 20000, 16384, 3616), 0},
        {Chunk(1, 20000, 16384, 3616), 0}}},
      {"an earlier chunk again",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0},
        {Chunk(1, 20000, 8192, 8192), 0},
        {Chunk(1, 20000, 4096, 8192), kStateBadPosition}}},
      {"size changes",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0}, {Chunk(1, 20001, 8192, 8192), kStateBadSize}}},
      {"type changes",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0}, {Chunk(2, 20000, 8192, 8192), kStateBadType}}},
      {"length 0", kTx, {{Chunk(1, 100, 0, 0), kStateBadWriteSize}}},
      {"length 8193", kTx, {{Chunk(1, 9000, 0, 8193, 8193), kStateBadWriteSize}}},
      {"length beyond the size", kTx, {{Chunk(1, 100, 0, 101), kStateBadWriteSize}}},
      {"length field larger than the data", kTx, {{Chunk(1, 100, 0, 100, 99), kStateBadWriteSize}}},
      {"length field smaller than the data",
       kTx,
       {{Chunk(1, 100, 0, 99, 100), kStateBadWriteSize}}},
      {"no header", kTx, {{Bytes(12, 0), kStateBadWriteSize}}},
      {"after a refusal the upload must start over",
       kTx,
       {{Chunk(1, 20000, 0, 8192), 0},
        {Chunk(1, 20000, 8193, 8192), kStateBadPosition},
        {Chunk(1, 20000, 8192, 8192), kStateBadPosition},
        {Chunk(1, 20000, 0, 8192), 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case an empty intake. Within a case the steps build on each other, so their order
    // matters.
    devices[static_cast<size_t>(c.device)].firmware = FirmwareIntake{};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(Payload(c.device, kCodeFirmwareChunk, c.steps[i].chunk), Bytes{c.steps[i].verdict})
          << "chunk " << i;
    }
  }
}

TEST_F(DeviceModel, ChunkSentAgainAfterALostAnswerIsKeptOnce) {
  // Repeats both a middle chunk and the final one, as a host does when the answer gets lost.
  // Appending either repeat would push the image past 20000 bytes.
  for (const Bytes& chunk :
       {Chunk(1, 20000, 0, 8192), Chunk(1, 20000, 8192, 8192), Chunk(1, 20000, 8192, 8192),
        Chunk(1, 20000, 16384, 3616), Chunk(1, 20000, 16384, 3616)}) {
    EXPECT_EQ(Payload(kTx, kCodeFirmwareChunk, chunk), Bytes{0});
  }
  const FirmwareIntake& intake = devices[kTx].firmware;
  EXPECT_EQ(intake.phase, FirmwareIntake::Phase::Installing);
  ASSERT_EQ(intake.image.size(), 20000u);
  for (size_t i = 0; i < intake.image.size(); ++i) {
    // Checks against the pattern that Chunk writes. ASSERT stops at the first wrong byte instead
    // of reporting thousands.
    ASSERT_EQ(intake.image[i], static_cast<uint8_t>(i)) << "byte " << i;
  }
}

TEST_F(DeviceModel, InstallationRunsItsTimeThenChangesTheVersion) {
  // Status 3 means that there is nothing to install, 1 that installation is running and 2 that it
  // is done. Its time starts with the last chunk, here a single byte at position 8192, and ends
  // after exactly 1000 ms: 999 still gives 1.
  config.installMs = 1000;
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{3}) << "nothing uploaded";
  EXPECT_EQ(Payload(kTx, kCodeFirmwareChunk, Chunk(2, 8193, 0, 8192)), Bytes{0});
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{3}) << "upload not complete";
  EXPECT_EQ(Payload(kTx, kCodeFirmwareChunk, Chunk(2, 8193, 8192, 1)), Bytes{0});
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{1});
  now += std::chrono::milliseconds(999);
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{1});
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{2});
  // Counts the five status questions above; the firmware chunks are not included.
  EXPECT_EQ(devices[kTx].statusQueries, 5);

  const FirmwareIntake& intake = devices[kTx].firmware;
  ASSERT_EQ(intake.image.size(), 8193u);
  EXPECT_EQ(intake.image[8192], static_cast<uint8_t>(8192));
  uint8_t expected[32];
  // The expected text is computed from the image the device has kept, so this checks that the
  // version went to the encoder's field. The transmitter's own version must stay as it was.
  FirmwareVersionAfterInstall(kFirmwareEncoder, intake.image, expected);
  EXPECT_EQ(std::memcmp(State(kTx).encoderFirmwareVersion, expected, 32), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(State(kTx).txFirmwareVersion), "TX 2.4.1");
}

TEST_F(DeviceModel, InstallationFaults) {
  // With no installation time, the status asked right after the last chunk is already the final
  // one.
  config.installMs = 0;
  Device& tx = devices[kTx];

  tx.faults.failInstall = 1;
  Payload(kTx, kCodeFirmwareChunk, Chunk(1, 10, 0, 10));
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{3});
  EXPECT_STREQ(reinterpret_cast<const char*>(tx.state.txFirmwareVersion), "TX 2.4.1");

  // Faults are replaced as a whole before each part, so that none from the part before stays
  // active. The chunk at position 0 then starts a new upload.
  tx.faults = Faults{};
  tx.faults.statusForever = 1;
  Payload(kTx, kCodeFirmwareChunk, Chunk(1, 10, 0, 10));
  now += std::chrono::hours(1);
  EXPECT_EQ(Payload(kTx, kCodeUpgradeStatus), Bytes{1});

  tx.faults = Faults{};
  tx.faults.allocationFailure = true;
  EXPECT_EQ(Payload(kTx, kCodeFirmwareChunk, Chunk(1, 10, 0, 10)), Bytes{kStateDeviceNoMemory});

  tx.faults = Faults{};
  // refuseChunk counts from 0 within an upload: the first chunk is taken and the second, the last
  // 808 of 9000 bytes, gets refuseCode as its answer.
  tx.faults.refuseChunk = 1;
  tx.faults.refuseCode = 241;
  EXPECT_EQ(Payload(kTx, kCodeFirmwareChunk, Chunk(1, 9000, 0, 8192)), Bytes{0});
  EXPECT_EQ(Payload(kTx, kCodeFirmwareChunk, Chunk(1, 9000, 8192, 808)), Bytes{241});
  // The list of chunks includes the refused one, while the image holds only accepted bytes. The
  // uploads made earlier in this test no longer count, since the chunk at position 0 began a new
  // list.
  EXPECT_EQ(tx.firmware.chunks.size(), 2u);
  EXPECT_EQ(tx.firmware.image.size(), 8192u) << "the refused chunk is not kept";
}

TEST_F(DeviceModel, DifferentImagesGiveDifferentVersions) {
  uint8_t a[32], b[32];
  FirmwareVersionAfterInstall(kFirmwareReceiver, Bytes{1, 2, 3}, a);
  FirmwareVersionAfterInstall(kFirmwareReceiver, Bytes{1, 2, 4}, b);
  EXPECT_NE(std::memcmp(a, b, 32), 0);
  // Nine bytes cover the fixed start without a closing zero, because the text after it depends on
  // the image.
  EXPECT_EQ(std::memcmp(a, "RX build ", 9), 0);
}

// --- Answer frames ---------------------------------------------------------

struct Decoded {
  int completed;
  CommandSet set;
};

// Feeds one complete frame to the decoder and returns what came out. The caller owns set.data and
// has to release it with MemFree.
Decoded DecodeWhole(const Bytes& bytes) {
  // The decoder keeps its state per channel between calls, so the rest of an earlier damaged frame
  // could otherwise run into this one.
  DecoderReset(kTcpChannel);
  Decoded out{0, CommandSet{}};
  int consumed = 0;
  out.completed = CommandDecode(kTcpChannel, bytes.data(), static_cast<int>(bytes.size()), 0,
                                &out.set, &consumed);
  return out;
}

class AnswerFrames : public ::testing::Test {
 protected:
  void SetUp() override { DecoderInit(5000); }
  void TearDown() override { DecoderReset(kTcpChannel); }
  Reply reply{20, {0, 0x04, 0xD2}, Reply::Restart::None};
};

TEST_F(AnswerFrames, PlainAnswerIsOneFrame) {
  const auto pieces = AnswerPieces(reply, Faults{});
  ASSERT_EQ(pieces.size(), 1u);
  // After 0x74 come the code (0x0014 is 20), the length (4, three payload bytes and their
  // checksum) and the header checksum. Each checksum is the low byte of a sum: 0x00+0x14+0x00+0x04
  // gives 0x18, and 0x00+0x04+0xD2 gives 0xD6.
  EXPECT_EQ(pieces[0], (Bytes{0x74, 0x00, 0x14, 0x00, 0x04, 0x18, 0x00, 0x04, 0xD2, 0xD6}));
}

TEST_F(AnswerFrames, FaultsShapeTheFrames) {
  struct Case {
    const char* name;
    std::function<void(Faults&)> set;
    uint32_t code;
    uint8_t status;
    int length;
  };
  // A damaged frame still counts as completed and reports its damage in status, with no data.
  // shortPayload cuts the payload to that many bytes: 0 is a real length and gives an empty
  // payload, while 10 leaves the three bytes as they are.
  const Case cases[] = {
      {"header checksum", [](Faults& f) { f.badHeaderChecksum = true; }, kCodeHeaderDamaged,
       kDecodeHeaderDamaged, 0},
      {"data checksum", [](Faults& f) { f.badDataChecksum = true; }, 0, kDecodeDataDamaged, 0},
      {"refused", [](Faults& f) { f.answerCode = 0xFFFE; }, 0xFFFE, kDecodeOk, 3},
      {"damaged", [](Faults& f) { f.answerCode = 0xFFFF; }, 0xFFFF, kDecodeOk, 3},
      {"short payload", [](Faults& f) { f.shortPayload = 1; }, 20, kDecodeOk, 1},
      {"empty payload", [](Faults& f) { f.shortPayload = 0; }, 20, kDecodeOk, 0},
      {"payload not longer than asked", [](Faults& f) { f.shortPayload = 10; }, 20, kDecodeOk, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults faults;
    c.set(faults);
    const auto pieces = AnswerPieces(reply, faults);
    ASSERT_EQ(pieces.size(), 1u);
    Decoded d = DecodeWhole(pieces[0]);
    EXPECT_EQ(d.completed, 1);
    EXPECT_EQ(d.set.code, c.code);
    EXPECT_EQ(d.set.status, c.status);
    EXPECT_EQ(d.set.length, c.length);
    MemFree(d.set.data);
  }
}

TEST_F(AnswerFrames, SplitAnswerJoinsToTheWholeFrame) {
  Faults faults;
  faults.splitAnswer = true;
  const auto pieces = AnswerPieces(reply, faults);
  ASSERT_EQ(pieces.size(), 2u);
  // Where the cut falls is left open. Both parts must hold something, and together they must equal
  // the unsplit frame.
  EXPECT_FALSE(pieces[0].empty());
  EXPECT_FALSE(pieces[1].empty());
  Bytes joined = pieces[0];
  joined.insert(joined.end(), pieces[1].begin(), pieces[1].end());
  EXPECT_EQ(joined, AnswerPieces(reply, Faults{})[0]);
}

TEST_F(AnswerFrames, ForeignFramesComeFirstWithOtherCodes) {
  Faults faults;
  faults.foreignFrameFirst = true;
  faults.floodForeignFrames = 30;
  const auto pieces = AnswerPieces(reply, faults);
  // One foreign frame, thirty flood frames and the real answer last.
  ASSERT_EQ(pieces.size(), 32u);
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    Decoded d = DecodeWhole(pieces[i]);
    EXPECT_EQ(d.set.status, kDecodeOk);
    // A foreign frame with code 20 would pass for the real answer, so these have to be intact
    // frames with another code.
    EXPECT_NE(d.set.code, 20u);
    EXPECT_LT(d.set.code, kCodeNoAnswer);
    MemFree(d.set.data);
  }
  EXPECT_EQ(pieces.back(), AnswerPieces(reply, Faults{})[0]);
}

TEST_F(AnswerFrames, DiscoveryReplies) {
  const DeviceState tx = MakeTransmitter("TX-01", kTxAddress);
  const Bytes plain = DiscoveryReply(tx, Faults{});
  ASSERT_EQ(plain.size(), 51u);
  // The length 0x2D is 45, the 44-byte record and its checksum, which makes 51 bytes with the
  // header. The header sum 0xFF+0x2D is 0x12C, of which 0x2C is kept.
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 6), (Bytes{0x74, 0x00, 0xFF, 0x00, 0x2D, 0x2C}));
  // Skips the 6 header bytes and the 32-byte name. The kind is at offset 40 of the record, the
  // byte that the next check expects to be 2.
  EXPECT_EQ(Bytes(plain.begin() + 6 + 32, plain.begin() + 6 + 44),
            (Bytes{127, 0, 1, 1, 0x10, 0x01, 0x02, 0x41, 1, 0, 0, 0}));

  Faults kind;
  kind.discoveryKind = 2;
  EXPECT_EQ(DiscoveryReply(tx, kind)[6 + 40], 2);

  Faults shortRecord;
  shortRecord.discoveryShortRecord = true;
  Decoded d = DecodeWhole(DiscoveryReply(tx, shortRecord));
  // The short record is a valid frame with correct checksums, so only its length gives it away.
  EXPECT_EQ(d.set.status, kDecodeOk);
  EXPECT_LT(d.set.length, kDeviceInfoSize);
  MemFree(d.set.data);

  Faults two;
  two.discoveryTwoReplies = true;
  const Bytes both = DiscoveryReply(tx, two);
  ASSERT_EQ(both.size(), 102u);
  EXPECT_EQ(Bytes(both.begin(), both.begin() + 51), plain);
  EXPECT_NE(Bytes(both.begin() + 51, both.end()), plain) << "the second is another entry";
}

}  // namespace
}  // namespace zentrel::sim
