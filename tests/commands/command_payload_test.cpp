// What every operation puts on the wire: its code and payload bytes, for both
// families, against a scripted peer that answers each request with the code
// plus one and a payload every read accepts.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "support/peer_link_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {
namespace {

using test::Bytes;

using Operation = std::function<int(const uint8_t* deviceIp)>;

// One row of the table: `call` runs an operation and hands back its result, while `code` and
// `payload` are what must reach the wire. `title` also becomes the test's name suffix, so it must
// be unique and hold only letters, digits and underscores.
struct PayloadCase {
  const char* title;
  Operation call;
  uint32_t code;
  Bytes payload;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.title; }

// Status byte 0, then bytes 1 to 5 (a block count of 1 at byte 5), then
// enough for the longest read.
Bytes AnswerEveryReadAccepts() {
  // 134 bytes: status, four leading bytes, the block count, then one block of 128. That block
  // makes TxGetDataBlocks the read that needs the most.
  Bytes answer(6 + 128, 0x11);
  answer[0] = 0;
  // Left at the filler 0x11, the count would be 17. The block read would then want its maximum of
  // five blocks, 6 + 5 * 128 = 646 bytes, and fail this answer as too short.
  answer[5] = 1;
  return answer;
}

class CommandPayload : public test::PeerLinkTest,
                       public ::testing::WithParamInterface<PayloadCase> {};

// The answer is scripted before the call because the operation returns only once its exchange is
// over. A result of 0 therefore shows that code plus one was accepted and that the payload passed
// the operation's own checks.
TEST_P(CommandPayload, SendsItsCodeAndPayloadAndAcceptsCodePlusOne) {
  const PayloadCase& c = GetParam();
  AnswerNext(c.code + 1, AnswerEveryReadAccepts());
  EXPECT_EQ(c.call(DeviceIp()), 0);
  const auto requests = peer_.Requests();
  // This has to stop the test, since the lines below index the first request. Exactly one also
  // means that no operation may resend or add a request of its own.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].FrameCode(), c.code);
  EXPECT_EQ(requests[0].FrameData(), c.payload);
  // Commands go over TCP: the envelope names the host's TCP listener.
  EXPECT_EQ(requests[0].ReplyPort(), LinkHostTcpPort());
}

// The three addresses differ from each other, so the expected twelve bytes also pin their order:
// address, mask, gateway.
const IpSetup kIpSetup{{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 1}};
const uint8_t kMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const uint8_t kBlock[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Builds the full 32-byte field. `sizeof text - 1` drops the terminator, so 15 characters are
// copied and the 17 bytes after them stay zero.
Bytes NameField() {
  Bytes name(32, 0);
  const char text[] = "Conference Room";
  std::copy(text, text + sizeof text - 1, name.begin());
  return name;
}

// Targets for the reads, whose values no test here looks at. They live at namespace scope because
// the lambdas in the table capture nothing and so can name only objects of static storage.
int ignoredInt;
uint16_t ignoredU16;
uint8_t ignoredBytes[64];
IpSetup ignoredIp;
DataBlockSet ignoredBlocks;

// Both forms of a common operation, one row each.
#define BOTH(title, call, code, ...)                                                      \
  PayloadCase{"Rx" title, [](const uint8_t* ip) { return Rx##call; }, code, __VA_ARGS__}, \
      PayloadCase {                                                                       \
    "Tx" title, [](const uint8_t* ip) { return Tx##call; }, code, __VA_ARGS__             \
  }

// Used twice in its row: the lambda passes its data as the argument and the row expects the same
// 32 bytes as payload, padding included.
const Bytes kName = NameField();

// Numbers go out high byte first: 1234 is 0x04D2 and gives 04 D2, 115200 is 0x0001C200 and gives
// 00 01 C2 00, and 8000 is 0x1F40. Reads and actions without an argument still send one zero byte;
// TxGetVideoBitrate sends its class instead. On/off settings send 1 only for 1, so 2 goes out as
// 0, while the OSD mode keeps its low byte, so 0x102 goes out as 2. From 257 up the families reuse
// the same codes for different operations, so those rows are written singly rather than through
// BOTH.
INSTANTIATE_TEST_SUITE_P(
    Operations, CommandPayload,
    ::testing::Values(
        BOTH("SetDhcpOn", SetDhcp(ip, 1), 1, Bytes{1}),
        BOTH("SetDhcpOff", SetDhcp(ip, 0), 1, Bytes{0}),
        BOTH("SetDhcpTwoIsOff", SetDhcp(ip, 2), 1, Bytes{0}),
        BOTH("SetIpSetup", SetIpSetup(ip, &kIpSetup), 3,
             Bytes{192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1}),
        BOTH("SetGroupId1234", SetGroupId(ip, 1234), 5, Bytes{0x04, 0xD2}),
        BOTH("SetUartBaudrate115200", SetUartBaudrate(ip, 115200), 7,
             Bytes{0x00, 0x01, 0xC2, 0x00}),
        BOTH("SetMacAddress", SetMacAddress(ip, kMac), 9, Bytes(kMac, kMac + 6)),
        BOTH("SetSixteenByteBlock", SetSixteenByteBlock(ip, kBlock), 11,
             Bytes(kBlock, kBlock + 16)),
        BOTH("GetLanStatus", GetLanStatus(ip, &ignoredInt), 13, Bytes{0}),
        BOTH("GetVideoHdcpMode", GetVideoHdcpMode(ip, &ignoredInt), 15, Bytes{0}),
        BOTH("GetVideoLockMode", GetVideoLockMode(ip, &ignoredInt), 17, Bytes{0}),
        BOTH("GetGroupId", GetGroupId(ip, &ignoredU16), 19, Bytes{0}),
        BOTH("GetDhcp", GetDhcp(ip, &ignoredInt), 21, Bytes{0}),
        BOTH("GetUartBaudrate", GetUartBaudrate(ip, &ignoredInt), 23, Bytes{0}),
        BOTH("GetIpSetup", GetIpSetup(ip, &ignoredIp), 25, Bytes{0}),
        BOTH("GetMacAddress", GetMacAddress(ip, ignoredBytes), 27, Bytes{0}),
        BOTH("SetDeviceName", SetDeviceName(ip, kName.data()), 29, kName),
        BOTH("GetDeviceName", GetDeviceName(ip, ignoredBytes), 31, Bytes{0}),
        BOTH("FactoryReset", FactoryReset(ip), 35, Bytes{0}),
        BOTH("GetUpgradeStatus", GetUpgradeStatus(ip, &ignoredInt), 39, Bytes{0}),
        BOTH("Reboot", Reboot(ip), 240, Bytes{0}),
        PayloadCase{"RxSetScreenModeOn", [](const uint8_t* ip) { return RxSetScreenMode(ip, 1); },
                    257, Bytes{1}},
        PayloadCase{"RxSetScreenModeTwoIsOff",
                    [](const uint8_t* ip) { return RxSetScreenMode(ip, 2); }, 257, Bytes{0}},
        PayloadCase{"RxGetSettingByte",
                    [](const uint8_t* ip) { return RxGetSettingByte(ip, &ignoredInt); }, 259,
                    Bytes{0}},
        PayloadCase{"RxGetScreenMode",
                    [](const uint8_t* ip) { return RxGetScreenMode(ip, &ignoredInt); }, 261,
                    Bytes{0}},
        PayloadCase{"RxGetTxIp", [](const uint8_t* ip) { return RxGetTxIp(ip, ignoredBytes); }, 263,
                    Bytes{0}},
        PayloadCase{"RxSetOsdModeTwo", [](const uint8_t* ip) { return RxSetOsdMode(ip, 2); }, 265,
                    Bytes{2}},
        PayloadCase{"RxSetOsdModeLowByte",
                    [](const uint8_t* ip) { return RxSetOsdMode(ip, 0x102); }, 265, Bytes{2}},
        PayloadCase{"RxGetOsdMode", [](const uint8_t* ip) { return RxGetOsdMode(ip, &ignoredInt); },
                    267, Bytes{0}},
        PayloadCase{"RxGetFirmwareVersion",
                    [](const uint8_t* ip) { return RxGetFirmwareVersion(ip, ignoredBytes); }, 269,
                    Bytes{0}},
        PayloadCase{"TxSetVideoBitrateHd8000",
                    [](const uint8_t* ip) { return TxSetVideoBitrate(ip, 1, 8000); }, 257,
                    Bytes{0x01, 0x1F, 0x40}},
        PayloadCase{"TxGetDataBlocks",
                    [](const uint8_t* ip) { return TxGetDataBlocks(ip, &ignoredBlocks); }, 259,
                    Bytes{0}},
        PayloadCase{"TxSetStreamOutputPath",
                    [](const uint8_t* ip) { return TxSetStreamOutputPath(ip, 3); }, 261, Bytes{3}},
        PayloadCase{"TxSetDownscaleHdToSd",
                    [](const uint8_t* ip) { return TxSetDownscale(ip, 1, 2); }, 263,
                    Bytes{0x01, 0x02}},
        PayloadCase{"TxSetDownscaleFullHdKept",
                    [](const uint8_t* ip) { return TxSetDownscale(ip, 0, 0); }, 263,
                    Bytes{0x00, 0x00}},
        PayloadCase{"TxGetVideoBitrateSendsClass",
                    [](const uint8_t* ip) { return TxGetVideoBitrate(ip, 2, &ignoredU16); }, 265,
                    Bytes{0x02}},
        PayloadCase{"TxGetStreamOutputPath",
                    [](const uint8_t* ip) { return TxGetStreamOutputPath(ip, &ignoredInt); }, 267,
                    Bytes{0}},
        PayloadCase{"TxGetDownscale",
                    [](const uint8_t* ip) { return TxGetDownscale(ip, &ignoredInt, &ignoredInt); },
                    269, Bytes{0}},
        PayloadCase{"TxGetFirmwareVersions",
                    [](const uint8_t* ip) { return TxGetFirmwareVersions(ip, ignoredBytes); }, 271,
                    Bytes{0}}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.title; });

#undef BOTH

// A plain fixture of its own, because CommandPayload takes a parameter and cannot serve TEST_F.
class CommandWrite : public test::PeerLinkTest {};

// Writes and actions do not judge the answer's payload.
TEST_F(CommandWrite, SucceedsWhateverItsAnswerSays) {
  // A non-zero status byte, two bytes of 0xFF and nothing at all. The first and last would make a
  // read such as TxGetDataBlocks fail, with a failed status and a short answer.
  const std::vector<Bytes> answers = {Bytes{0x01}, Bytes{0xFF, 0xFF}, Bytes{}};
  for (const Bytes& answer : answers) {
    // The answer's code is still the request's plus one; only the payload varies. Each call gets
    // its own scripted answer just before it.
    AnswerNext(kCodeSetGroupId + 1, answer);
    EXPECT_EQ(TxSetGroupId(DeviceIp(), 7), 0);
    AnswerNext(kCodeReboot + 1, answer);
    EXPECT_EQ(RxReboot(DeviceIp()), 0);
  }
}

}  // namespace
}  // namespace zentrel
