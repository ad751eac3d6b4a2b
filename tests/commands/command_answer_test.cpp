// How every read turns answer bytes into its outputs, and that a failed or
// short answer leaves the outputs as they were.  A scripted peer sends the
// exact answer payloads.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "link/command_exchange.h"
#include "link/link_cause.h"
#include "support/peer_link_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {
namespace {

using test::Bytes;
using Values = std::vector<long long>;

// The sentinels are non-zero, so a read that clears its output on failure is caught as well as one
// that stores a partial value.
constexpr int kIntSentinel = 0x5A5A5A5A;
constexpr uint16_t kU16Sentinel = 0x5A5A;
constexpr uint8_t kByteSentinel = 0xA5;
constexpr int kGuardBytes = 4;

// Runs a read with its outputs preset to sentinels and reports them as
// numbers; `untouched` is what they read when the operation wrote nothing.
struct ReadShape {
  std::function<int(const uint8_t* ip, Values* outputs)> run;
  Values untouched;
};

// The value is widened to long long, as in the other shapes, so one comparison serves reads with
// different output types.
ReadShape IntRead(int (*op)(const uint8_t*, int*)) {
  return {[op](const uint8_t* ip, Values* out) {
            int value = kIntSentinel;
            const int result = op(ip, &value);
            *out = {value};
            return result;
          },
          {kIntSentinel}};
}

// Takes a std::function where IntRead takes a plain pointer, because the video bitrate read needs
// a lambda that binds its extra argument.
ReadShape U16Read(std::function<int(const uint8_t*, uint16_t*)> op) {
  return {[op](const uint8_t* ip, Values* out) {
            uint16_t value = kU16Sentinel;
            const int result = op(ip, &value);
            *out = {value};
            return result;
          },
          {kU16Sentinel}};
}

// A byte output of `size` bytes followed by guard bytes that must survive.
ReadShape BytesRead(size_t size, std::function<int(const uint8_t*, uint8_t*)> op) {
  return {[op, size](const uint8_t* ip, Values* out) {
            // The guard bytes behind the requested size are reported with the output, so a write
            // of one to four bytes too many shows up as a changed value.
            std::vector<uint8_t> buffer(size + kGuardBytes, kByteSentinel);
            const int result = op(ip, buffer.data());
            out->assign(buffer.begin(), buffer.end());
            return result;
          },
          Values(size + kGuardBytes, kByteSentinel)};
}

ReadShape IpSetupRead(int (*op)(const uint8_t*, IpSetup*)) {
  return BytesRead(sizeof(IpSetup), [op](const uint8_t* ip, uint8_t* bytes) {
    IpSetup setup;
    // The record starts as a copy of the sentinel bytes. If the read writes nothing, the same
    // bytes are copied back and match untouched; an uninitialized record would give arbitrary
    // values.
    std::memcpy(&setup, bytes, sizeof setup);
    const int result = op(ip, &setup);
    std::memcpy(bytes, &setup, sizeof setup);
    return result;
  });
}

ReadShape DownscaleRead() {
  return {[](const uint8_t* ip, Values* out) {
            int fullHd = kIntSentinel;
            int hd = kIntSentinel;
            const int result = TxGetDownscale(ip, &fullHd, &hd);
            *out = {fullHd, hd};
            return result;
          },
          {kIntSentinel, kIntSentinel}};
}

// Builds the expected outcome of a BytesRead shape: the payload widened to numbers, then the guard
// bytes unchanged.
Values Guarded(const Bytes& bytes) {
  Values values(bytes.begin(), bytes.end());
  values.insert(values.end(), kGuardBytes, kByteSentinel);
  return values;
}

// Pads with zeros up to size and cuts longer text. Text of exactly size bytes gets no terminator.
Bytes Text(const std::string& text, size_t size) {
  Bytes bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), text.size() < size ? text.size() : size);
  return bytes;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ReadCase {
  std::string title;
  // Request code; the tests script the matching answer under code + 1.
  uint32_t code;
  ReadShape shape;
  Bytes answer;
  // Must be at least 1 and no more than the size of answer, because the short-answer test keeps
  // readLength - 1 bytes. It may be below the size, as with the trailing byte of the RxGetTxIp
  // case.
  int readLength;  // answer bytes the read needs
  Values expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the title in failure messages
// instead of a dump of the structure.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

class CommandRead : public test::PeerLinkTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  int Run(Values* outputs) { return GetParam().shape.run(DeviceIp(), outputs); }
};

TEST_P(CommandRead, TakesItsValueFromItsAnswerPositions) {
  // The answer is scripted before the read runs, since the read waits for its reply within the
  // call.
  AnswerNext(GetParam().code + 1, GetParam().answer);
  Values outputs;
  EXPECT_EQ(Run(&outputs), 0);
  EXPECT_EQ(outputs, GetParam().expected);
}

TEST_P(CommandRead, ShortAnswerFailsAndLeavesOutputsAlone) {
  const Bytes& full = GetParam().answer;
  // Exactly one byte too few, the tightest boundary: the baud rate read gets 4 of its 5 bytes, and
  // the OSD mode read, which needs 1, gets an empty answer.
  AnswerNext(GetParam().code + 1, Bytes(full.begin(), full.begin() + GetParam().readLength - 1));
  Values outputs;
  EXPECT_EQ(Run(&outputs), kResultShortAnswer);
  EXPECT_EQ(outputs, GetParam().shape.untouched);
}

TEST_P(CommandRead, FailedExchangeLeavesOutputsAlone) {
  // The payload is the complete, valid one, so the refusal code is the sole reason for the failure
  // and the payload must not be used.
  AnswerNext(kCodeRefused, GetParam().answer);
  Values outputs;
  EXPECT_EQ(Run(&outputs), kResultRefused);
  EXPECT_EQ(outputs, GetParam().shape.untouched);
}

// The leading 0 is a status byte that must be zero for this read to succeed; address, netmask and
// gateway follow at four bytes each, 13 in all.
const Bytes kIpAnswer = {0, 10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 2, 254};
// The leading 0x09 is not zero, yet the MAC read accepts it and takes the six bytes behind it.
const Bytes kMacAnswer = {0x09, 0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
// Exactly 32 bytes of text: no terminating zero.
const Bytes kFullName = Text("Main Hall Projector Left Side 01", 32);
const Bytes kRxVersion = Text("RX 2.4.1 build 2024-01-01 000042", 32);
const Bytes kVersions = Join(Text("TX 3.0.7 build 2023-11-30 000017", 32),
                             Text("ENC 1.9.2 build 2023-10-02 00099", 32));

std::vector<ReadCase> ReadCases() {
  std::vector<ReadCase> cases;
  // The two device kinds share the request codes and answer layouts of these nine reads, so one
  // set of cases runs against both sets of functions.
  struct Family {
    const char* prefix;
    int (*lan)(const uint8_t*, int*);
    int (*hdcp)(const uint8_t*, int*);
    int (*lock)(const uint8_t*, int*);
    int (*dhcp)(const uint8_t*, int*);
    int (*baud)(const uint8_t*, int*);
    int (*group)(const uint8_t*, uint16_t*);
    int (*ipSetup)(const uint8_t*, IpSetup*);
    int (*mac)(const uint8_t*, uint8_t*);
    int (*name)(const uint8_t*, uint8_t*);
  };
  const Family families[] = {
      {"Rx", RxGetLanStatus, RxGetVideoHdcpMode, RxGetVideoLockMode, RxGetDhcp, RxGetUartBaudrate,
       RxGetGroupId, RxGetIpSetup, RxGetMacAddress, RxGetDeviceName},
      {"Tx", TxGetLanStatus, TxGetVideoHdcpMode, TxGetVideoLockMode, TxGetDhcp, TxGetUartBaudrate,
       TxGetGroupId, TxGetIpSetup, TxGetMacAddress, TxGetDeviceName}};
  for (const Family& f : families) {
    const std::string p = f.prefix;
    // Byte 0 holds 7 and must be ignored; the result comes from byte 1.
    cases.push_back({p + "GetLanStatusByteOne", 13, IntRead(f.lan), {0x07, 0x01}, 2, {1}});
    // 0x80 has to give 128; read through a signed byte it would be -128. The next case does the
    // same with 255.
    cases.push_back({p + "GetVideoHdcpModeUnsigned", 15, IntRead(f.hdcp), {0x00, 0x80}, 2, {128}});
    cases.push_back({p + "GetVideoLockModeUnsigned", 17, IntRead(f.lock), {0x00, 0xFF}, 2, {255}});
    cases.push_back({p + "GetDhcp", 21, IntRead(f.dhcp), {0x00, 0x01}, 2, {1}});
    // Four bytes after the first, most significant first: 0x25 * 256 + 0x80 = 9472 + 128 = 9600.
    cases.push_back({p + "GetUartBaudrate9600",
                     23,
                     IntRead(f.baud),
                     {0x00, 0x00, 0x00, 0x25, 0x80},
                     5,
                     {9600}});
    // 0x04D2 is 4 * 256 + 210 = 1234; including the 0xFF in front would give a different number.
    cases.push_back(
        {p + "GetGroupIdSkipsByteZero", 19, U16Read(f.group), {0xFF, 0x04, 0xD2}, 3, {1234}});
    cases.push_back({p + "GetIpSetup", 25, IpSetupRead(f.ipSetup), kIpAnswer, 13,
                     Guarded(Bytes(kIpAnswer.begin() + 1, kIpAnswer.end()))});
    cases.push_back({p + "GetMacAddress", 27, BytesRead(6, f.mac), kMacAnswer, 7,
                     Guarded(Bytes(kMacAnswer.begin() + 1, kMacAnswer.end()))});
    // The name begins at byte 0 with no status byte ahead of it, and the surplus X and Y must not
    // reach the guard bytes.
    cases.push_back({p + "GetDeviceNameFullField", 31, BytesRead(32, f.name),
                     Join(kFullName, Bytes{'X', 'Y'}), 32, Guarded(kFullName)});
  }
  // The same two bytes read differently: the screen mode is at byte 1, the
  // OSD mode at byte 0.
  cases.push_back({"RxGetScreenModeByteOne", 261, IntRead(RxGetScreenMode), {0x02, 0x01}, 2, {1}});
  cases.push_back({"RxGetOsdModeByteZero", 267, IntRead(RxGetOsdMode), {0x02, 0x01}, 1, {2}});
  cases.push_back({"RxGetSettingByte", 259, IntRead(RxGetSettingByte), {0x00, 0x2A}, 2, {42}});
  cases.push_back({"RxGetTxIp",
                   263,
                   BytesRead(4, RxGetTxIp),
                   {0xC0, 0xA8, 0x01, 0x0A, 0x99},
                   4,
                   Guarded({0xC0, 0xA8, 0x01, 0x0A})});
  cases.push_back({"RxGetFirmwareVersionFullField", 269, BytesRead(32, RxGetFirmwareVersion),
                   Join(kRxVersion, Bytes{'Z'}), 32, Guarded(kRxVersion)});
  // 0x1F40 is 31 * 256 + 64 = 8000. The lambda fixes the argument at 2 so that the function fits
  // the common shape.
  cases.push_back(
      {"TxGetVideoBitrate",
       265,
       U16Read([](const uint8_t* ip, uint16_t* kbps) { return TxGetVideoBitrate(ip, 2, kbps); }),
       {0x00, 0x1F, 0x40},
       3,
       {8000}});
  // Code 267 is also the receiver's OSD mode and 269, used next, its firmware version: a code has
  // its meaning only together with the device kind.
  cases.push_back(
      {"TxGetStreamOutputPath", 267, IntRead(TxGetStreamOutputPath), {0x00, 0x03}, 2, {3}});
  // The two values differ, so swapped outputs would be noticed.
  cases.push_back(
      {"TxGetDownscaleFullHdThenHd", 269, DownscaleRead(), {0x00, 0x02, 0x01}, 3, {2, 1}});
  // Two 32-byte texts back to back, transmitter first and encoder second, starting at byte 0. Both
  // fill their fields, so neither has a terminator.
  cases.push_back({"TxGetFirmwareVersionsNoStatusByte", 271, BytesRead(64, TxGetFirmwareVersions),
                   kVersions, 64, Guarded(kVersions)});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Reads, CommandRead, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           // Titles become part of the test names, so they must be unique and made
                           // of letters, digits or underscores; the Rx and Tx prefixes keep the
                           // shared cases apart.
                           return info.param.title;
                         });

class CommandStatusByte : public test::PeerLinkTest {};

TEST_F(CommandStatusByte, GetIpSetupWithNonZeroStatusFailsAndLeavesRecordAlone) {
  for (auto op : {RxGetIpSetup, TxGetIpSetup}) {
    // The first answer has the full 13 bytes. The second is a lone 0xFF, and it must still report
    // a status failure instead of a short answer, so the status is judged before the length.
    for (const Bytes& answer : {Join({0x01}, Bytes(12, 7)), Bytes{0xFF}}) {
      AnswerNext(kCodeGetIpSetup + 1, answer);
      IpSetup setup{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
      const IpSetup before = setup;
      EXPECT_EQ(op(DeviceIp(), &setup), kResultStatusFailed);
      EXPECT_EQ(std::memcmp(&setup, &before, sizeof setup), 0);
    }
  }
}

// The status byte's failure is -1 like a silent device; the cause noted
// beside it says that the device did answer.  An answer that passes clears it.
TEST_F(CommandStatusByte, AFailureTheDeviceReportedIsNotedBesideItsMinusOne) {
  IpSetup setup{};
  AnswerNext(kCodeGetIpSetup + 1, Join({0x01}, Bytes(12, 7)));
  EXPECT_EQ(TxGetIpSetup(DeviceIp(), &setup), kResultStatusFailed);
  // The cause describes the latest exchange, so it has to be read before the next command replaces
  // it.
  EXPECT_EQ(LastLinkCause(), LinkCause::DeviceReported);
  AnswerNext(kCodeGetIpSetup + 1, Join({0x00}, Bytes(12, 7)));
  // A receiver read clears the cause that a transmitter read left behind: both families share the
  // one record.
  EXPECT_EQ(RxGetIpSetup(DeviceIp(), &setup), kResultOk);
  EXPECT_EQ(LastLinkCause(), LinkCause::None);
  DataBlockSet blocks{};
  AnswerNext(kCodeTxGetDataBlocks + 1, Bytes{0x02});
  EXPECT_EQ(TxGetDataBlocks(DeviceIp(), &blocks), kResultStatusFailed);
  EXPECT_EQ(LastLinkCause(), LinkCause::DeviceReported);
}

// Other reads skip their status byte (see the table above, e.g. a MAC answer
// with 0x09 in front); the upgrade status has none and reads an empty answer
// as 0.
TEST_F(CommandStatusByte, UpgradeStatusTakesByteZeroAndEmptyReadsAsZero) {
  struct Case {
    Bytes answer;
    int expected;
  };
  for (auto op : {RxGetUpgradeStatus, TxGetUpgradeStatus}) {
    // The second case carries a surplus 0x07 that must be ignored. The third has no bytes at all,
    // which is a success here and not a short answer.
    for (const Case& c : {Case{{0x01}, 1}, Case{{0x03, 0x07}, 3}, Case{{}, 0}}) {
      AnswerNext(kCodeUpgradeStatus + 1, c.answer);
      // Preset anew for each answer, so the 0 expected for the empty one must have been written by
      // the read.
      int status = kIntSentinel;
      EXPECT_EQ(op(DeviceIp(), &status), 0);
      EXPECT_EQ(status, c.expected);
    }
    // The payload is empty again, but now under the refusal code: the code decides first, so the
    // empty-means-0 rule does not apply and the output stays untouched.
    AnswerNext(kCodeRefused, {});
    int status = kIntSentinel;
    EXPECT_EQ(op(DeviceIp(), &status), kResultRefused);
    EXPECT_EQ(status, kIntSentinel);
  }
}

}  // namespace
}  // namespace zentrel
