/*
 * Feeds hand-built 44-byte replies to the device registry and checks the lists it keeps, one for
 * transmitters and one for receivers. A test describes a record, ReplyBytes lays it out as it
 * travels, Add passes it in as a received reply, and Snapshot copies a list out for comparison.
 * The lists and the switch that makes allocations fail outlive a single test, so the fixture
 * empties both lists before and after each one. A test that makes allocations fail has to turn
 * that off before it calls Snapshot, because the copy needs memory too.
 */
#include "discovery/device_registry.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/link_utils.h"

namespace zentrel {
namespace {

using Bytes = std::vector<uint8_t>;

// The order of the fields matters, as the tests fill them by braced lists. A record given only a
// name and an address becomes a transmitter with zero words and tail, which some sort cases rely
// on: the sort test reads only that list.
struct RecordFields {
  std::string name;
  uint8_t ip[4];
  uint16_t wordA = 0;
  uint16_t wordB = 0;
  uint8_t kind = kKindTransmitter;
  uint8_t tail[3] = {0, 0, 0};
};

// The layout is 32 bytes of name, 4 of address, two words with the high byte first, the kind and 3
// tail bytes: 32 + 4 + 2 + 2 + 1 + 3 = 44. A name of 32 bytes or more fills its field with no
// terminating zero.
Bytes ReplyBytes(const RecordFields& fields) {
  Bytes bytes(kDeviceInfoSize, 0);
  std::memcpy(bytes.data(), fields.name.data(), fields.name.size() < 32 ? fields.name.size() : 32);
  std::memcpy(bytes.data() + 32, fields.ip, 4);
  bytes[36] = static_cast<uint8_t>(fields.wordA >> 8);
  bytes[37] = static_cast<uint8_t>(fields.wordA & 0xFF);
  bytes[38] = static_cast<uint8_t>(fields.wordB >> 8);
  bytes[39] = static_cast<uint8_t>(fields.wordB & 0xFF);
  bytes[40] = fields.kind;
  std::memcpy(bytes.data() + 41, fields.tail, 3);
  return bytes;
}

void Add(Bytes bytes) {
  CommandSet reply{255, bytes.data(), static_cast<int32_t>(bytes.size()), 0};
  DeviceInfoAdd(&reply);
}

void Add(const RecordFields& fields) { Add(ReplyBytes(fields)); }

// Starts from a null pointer and a count of 0 because DeviceInfoGetAll does not touch items when
// the list is empty; the vector is then built from an empty range. The array is freed here, so
// callers get plain values.
std::vector<DeviceInfo> Snapshot(int kind) {
  DeviceArray array{nullptr, 0};
  DeviceInfoGetAll(kind, &array);
  std::vector<DeviceInfo> records(array.items, array.items + array.count);
  DeviceArrayFree(&array);
  return records;
}

std::string NameOf(const DeviceInfo& record) {
  return std::string(reinterpret_cast<const char*>(record.deviceName),
                     strnlen(reinterpret_cast<const char*>(record.deviceName), 32));
}

// Splits n over the last two address octets, so 300 gives dev300 at 10.0.1.44. Addresses repeat
// from 65536 on.
RecordFields Numbered(int n, uint8_t kind = kKindTransmitter) {
  return RecordFields{"dev" + std::to_string(n),
                      {10, 0, static_cast<uint8_t>(n / 256), static_cast<uint8_t>(n % 256)},
                      0,
                      0,
                      kind,
                      {0, 0, 0}};
}

class DeviceRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceInfoDbInit();
    DeviceInfoClear(1);
    DeviceInfoClear(0);
  }
  void TearDown() override {
    // Also matters after a failed ASSERT, which leaves a test before it can turn allocations back
    // on itself.
    MemFailAllocationsAfter(-1);
    DeviceInfoClear(1);
    DeviceInfoClear(0);
  }
};

TEST_F(DeviceRegistry, ReplyBytesMapToRecordWithBigEndianWords) {
  const Bytes bytes = ReplyBytes({"Lobby", {192, 168, 1, 10}, 0x1234, 0xABCD, 1, {7, 8, 9}});
  const DeviceInfo record = DeviceInfoFromReply(bytes.data());
  EXPECT_EQ(NameOf(record), "Lobby");
  EXPECT_EQ(Bytes(record.deviceIp, record.deviceIp + 4), (Bytes{192, 168, 1, 10}));
  EXPECT_EQ(record.wordA, 0x1234);
  EXPECT_EQ(record.wordB, 0xABCD);
  EXPECT_EQ(record.deviceKind, 1);
  EXPECT_EQ(Bytes(record.tail, record.tail + 3), (Bytes{7, 8, 9}));

  Bytes back(kDeviceInfoSize, 0xEE);
  DeviceInfoToReply(record, back.data());
  EXPECT_EQ(back, bytes);
}

TEST_F(DeviceRegistry, EachKindGoesToItsOwnListAndOtherKindsNowhere) {
  Add({"tx", {10, 0, 0, 1}, 0, 0, kKindTransmitter, {}});
  Add({"rx", {10, 0, 0, 2}, 0, 0, kKindReceiver, {}});
  Add({"odd", {10, 0, 0, 3}, 0, 0, 2, {}});
  Add({"odd", {10, 0, 0, 4}, 0, 0, 0xFF, {}});
  const auto tx = Snapshot(1);
  const auto rx = Snapshot(0);
  ASSERT_EQ(tx.size(), 1u);
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(NameOf(tx[0]), "tx");
  EXPECT_EQ(NameOf(rx[0]), "rx");
  // Any non-zero kind flag selects the transmitters.
  EXPECT_EQ(Snapshot(7).size(), 1u);
}

TEST_F(DeviceRegistry, IdenticalReplyListedOnceButOtherTailMakesSecondEntry) {
  RecordFields device{"Stage", {10, 0, 0, 5}, 3, 4, kKindReceiver, {1, 2, 3}};
  for (int i = 0; i < 5; ++i) Add(device);
  EXPECT_EQ(Snapshot(0).size(), 1u);
  // One differing tail byte is enough, so duplicates are told by the whole record and not by name
  // or address.
  device.tail[2] = 4;
  Add(device);
  const auto rx = Snapshot(0);
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[0].tail[2], 3);
  EXPECT_EQ(rx[1].tail[2], 4);
}

TEST_F(DeviceRegistry, ShortOrMissingReplyDataIsDropped) {
  Bytes bytes = ReplyBytes({"short", {10, 0, 0, 6}, 0, 0, kKindTransmitter, {}});
  bytes.resize(kDeviceInfoSize - 1);
  Add(bytes);
  CommandSet empty{255, nullptr, 44, 0};
  DeviceInfoAdd(&empty);
  DeviceInfoAdd(nullptr);
  EXPECT_TRUE(Snapshot(1).empty());
  // A longer reply is fine: only the first 44 bytes are the record.
  bytes = ReplyBytes({"long", {10, 0, 0, 7}, 0, 0, kKindTransmitter, {}});
  bytes.push_back(0x55);
  Add(bytes);
  EXPECT_EQ(Snapshot(1).size(), 1u);
}

struct SortCase {
  const char* title;
  std::vector<RecordFields> arrival;
  std::vector<int> expectedOrder;  // indices into arrival
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.title; }

class DeviceSortOrder : public DeviceRegistry, public ::testing::WithParamInterface<SortCase> {};

TEST_P(DeviceSortOrder, ListsEndInTheOrderOfTheSortProcedure) {
  const SortCase& c = GetParam();
  for (const auto& fields : c.arrival) Add(fields);
  DeviceInfoSortAll();
  const auto tx = Snapshot(1);
  ASSERT_EQ(tx.size(), c.expectedOrder.size());
  for (size_t i = 0; i < tx.size(); ++i) {
    // The whole record is compared, since records with equal keys differ only in wordA and tail
    // and a name would not tell them apart.
    const DeviceInfo expected =
        DeviceInfoFromReply(ReplyBytes(c.arrival[c.expectedOrder[i]]).data());
    EXPECT_EQ(std::memcmp(&tx[i], &expected, kDeviceInfoSize), 0) << "position " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DeviceSortOrder,
    ::testing::Values(
        SortCase{"UpperCaseBeforeLowerCase",
                 {{"alpha", {10, 0, 0, 1}}, {"Zulu", {10, 0, 0, 2}}},
                 {1, 0}},
        SortCase{"ShorterNameFirstBecauseZeroPadding",
                 {{"ABC", {10, 0, 0, 1}}, {"AB", {10, 0, 0, 2}}},
                 {1, 0}},
        SortCase{
            "NameThenWordB",
            {{"B", {10, 0, 0, 1}, 0, 1}, {"A", {10, 0, 0, 2}, 0, 5}, {"A", {10, 0, 0, 3}, 0, 2}},
            {2, 1, 0}},
        SortCase{"AddressOctetByOctet",
                 {{"S", {10, 1, 0, 1}}, {"S", {10, 0, 0, 10}}, {"S", {10, 0, 0, 9}}},
                 {2, 1, 0}},
        SortCase{
            "WordAIsNoSortKey", {{"S", {10, 0, 0, 2}, 1, 0}, {"S", {10, 0, 0, 1}, 9, 0}}, {1, 0}},
        // X1 and X2 are equal in every key (they differ in wordA and tail).
        // Swapping the smaller third record to the front carries X2 past X1.
        SortCase{"EqualKeysFollowTheSwapsNotTheArrival",
                 {{"X", {10, 0, 0, 5}, 1, 0, 1, {1, 0, 0}},
                  {"X", {10, 0, 0, 5}, 2, 0, 1, {2, 0, 0}},
                  {"W", {10, 0, 0, 5}, 3, 0, 1, {3, 0, 0}}},
                 {2, 1, 0}},
        SortCase{"EqualKeysAfterTheSmallerRecordKeepArrival",
                 {{"X", {10, 0, 0, 5}, 1, 0, 1, {1, 0, 0}},
                  {"W", {10, 0, 0, 5}, 3, 0, 1, {3, 0, 0}},
                  {"X", {10, 0, 0, 5}, 2, 0, 1, {2, 0, 0}}},
                 {1, 0, 2}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return info.param.title; });

TEST_F(DeviceRegistry, SortOnAnyListOfTheCaller) {
  DeviceInfo records[3] = {};
  const char* names[3] = {"c", "a", "b"};
  for (int i = 0; i < 3; ++i) std::memcpy(records[i].deviceName, names[i], 1);
  DeviceArray list{records, 3};
  // DeviceInfoSort is called with the registry lock held, here even for a list the registry does
  // not own.
  DeviceInfoDbLock();
  DeviceInfoSort(&list);
  DeviceInfoDbUnlock();
  EXPECT_EQ(NameOf(records[0]) + NameOf(records[1]) + NameOf(records[2]), "abc");
}

// Room is made 16 records at a time: with allocations failing, a record that
// needs no new block still goes in, one that needs a block is dropped and the
// list stays as it was.
TEST_F(DeviceRegistry, GrowsInBlocksOfSixteenAndSurvivesFailedGrowth) {
  for (int n = 0; n < 16; ++n) Add(Numbered(n));
  MemFailAllocationsAfter(0);
  Add(Numbered(16));
  MemFailAllocationsAfter(-1);
  auto tx = Snapshot(1);
  ASSERT_EQ(tx.size(), 16u);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(NameOf(tx[n]), "dev" + std::to_string(n));

  // The record dropped above is accepted now, so a failed growth leaves no trace of it in the
  // duplicate check.
  Add(Numbered(16));  // the 17th makes room for 32
  MemFailAllocationsAfter(0);
  // Records 17 to 31 fill the places left, 16 + 1 + 15 = 32; record 32 would need a third block
  // and is dropped.
  for (int n = 17; n < 33; ++n) Add(Numbered(n));
  MemFailAllocationsAfter(-1);
  tx = Snapshot(1);
  ASSERT_EQ(tx.size(), 32u);
  EXPECT_EQ(NameOf(tx[31]), "dev31");
}

TEST_F(DeviceRegistry, SnapshotIsAPrivateCopy) {
  Add({"one", {10, 0, 0, 1}, 0, 0, kKindReceiver, {}});
  DeviceArray array{nullptr, 0};
  DeviceInfoGetAll(0, &array);
  ASSERT_EQ(array.count, 1);
  array.items[0].deviceName[0] = 'X';
  DeviceArrayFree(&array);
  EXPECT_EQ(array.items, nullptr);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(NameOf(Snapshot(0)[0]), "one");
}

TEST_F(DeviceRegistry, EmptyOrUncopyableListLeavesCallersItemsAlone) {
  DeviceInfo callerOwned[1] = {};
  // The count of 5 is wrong on purpose: both an empty list and a failed copy must set it to 0
  // while the pointer stays the caller's. A zero count therefore does not tell the two cases
  // apart.
  DeviceArray array{callerOwned, 5};
  DeviceInfoGetAll(0, &array);
  EXPECT_EQ(array.items, callerOwned);
  EXPECT_EQ(array.count, 0);

  Add({"one", {10, 0, 0, 1}, 0, 0, kKindReceiver, {}});
  array = DeviceArray{callerOwned, 5};
  MemFailAllocationsAfter(0);
  DeviceInfoGetAll(0, &array);
  MemFailAllocationsAfter(-1);
  EXPECT_EQ(array.items, callerOwned);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(Snapshot(0).size(), 1u);

  DeviceInfoGetAll(0, nullptr);  // nothing to fill, nothing happens
}

TEST_F(DeviceRegistry, UpdateOverwritesOnlyAnIndexInsideTheList) {
  Add({"first", {10, 0, 0, 1}, 0, 0, kKindTransmitter, {}});
  Add({"second", {10, 0, 0, 2}, 0, 0, kKindTransmitter, {}});
  DeviceInfo renamed = Snapshot(1)[1];
  std::memset(renamed.deviceName, 0, 32);
  std::memcpy(renamed.deviceName, "renamed", 7);

  for (int index : {-1, 2, 100}) DeviceInfoUpdate(1, index, &renamed);
  DeviceInfoUpdate(0, 1, &renamed);  // the other list is empty
  DeviceInfoUpdate(1, 1, nullptr);
  auto tx = Snapshot(1);
  EXPECT_EQ(NameOf(tx[0]), "first");
  EXPECT_EQ(NameOf(tx[1]), "second");
  EXPECT_TRUE(Snapshot(0).empty());

  DeviceInfoUpdate(1, 1, &renamed);
  tx = Snapshot(1);
  EXPECT_EQ(NameOf(tx[0]), "first");
  EXPECT_EQ(std::memcmp(&tx[1], &renamed, kDeviceInfoSize), 0);
}

TEST_F(DeviceRegistry, ClearEmptiesOnlyTheListOfItsKind) {
  Add({"tx", {10, 0, 0, 1}, 0, 0, kKindTransmitter, {}});
  Add({"rx", {10, 0, 0, 2}, 0, 0, kKindReceiver, {}});
  DeviceInfoClear(1);
  EXPECT_TRUE(Snapshot(1).empty());
  EXPECT_EQ(Snapshot(0).size(), 1u);
  // The same bytes as before are listed again, so clearing a list also makes the duplicate check
  // forget its records.
  Add({"tx", {10, 0, 0, 1}, 0, 0, kKindTransmitter, {}});
  EXPECT_EQ(Snapshot(1).size(), 1u);
}

// The duplicate index follows overwrites: the old record can be listed
// again, the new one cannot be listed twice.
TEST_F(DeviceRegistry, UpdateKeepsDuplicateDetectionTrue) {
  const RecordFields first{"first", {10, 0, 0, 1}, 0, 0, kKindTransmitter, {}};
  Add(first);
  Add({"second", {10, 0, 0, 2}, 0, 0, kKindTransmitter, {}});
  DeviceInfo renamed = Snapshot(1)[0];
  std::memcpy(renamed.deviceName, "renamed", 7);
  DeviceInfoUpdate(1, 0, &renamed);
  Bytes renamedReply(kDeviceInfoSize);
  DeviceInfoToReply(renamed, renamedReply.data());
  // These bytes now equal record 0, so the count stays 2. If the index still held only the old
  // bytes, a third record would appear.
  Add(renamedReply);
  EXPECT_EQ(Snapshot(1).size(), 2u);
  Add(first);
  const auto tx = Snapshot(1);
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_EQ(NameOf(tx[2]), "first");
}

// A flood of distinct replies stops at the cap, with one message.
TEST_F(DeviceRegistry, ListsStopAtTheCapWithOneMessage) {
  testing::internal::CaptureStdout();
  // The kinds alternate, so the cap is tested on both lists together. From n = 65536 on, the names
  // and addresses start over, and wordB = 1 makes those ten records new ones rather than
  // duplicates, which would be ignored for another reason.
  for (int n = 0; n < kMaxListedDevices + 10; ++n) {
    RecordFields fields = Numbered(n % 65536, n % 2 == 0 ? kKindTransmitter : kKindReceiver);
    fields.wordB = static_cast<uint16_t>(n / 65536);
    Add(fields);
  }
  Add(Numbered(0));  // known: no second message
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Snapshot(1).size() + Snapshot(0).size(), static_cast<size_t>(kMaxListedDevices));
  EXPECT_EQ(out, "Device list full: 65536 devices listed, further replies dropped\n");
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  testing::internal::CaptureStdout();
  Add(Numbered(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Snapshot(1).size(), 1u);
}

TEST_F(DeviceRegistry, ConcurrentAddsAndSnapshotsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([t] {
      // t * 50 + i gives each thread its own numbers, 0 to 199 in all, so no record is a duplicate
      // and the final count must be 200. Two threads add to each list.
      for (int i = 0; i < kPerThread; ++i) Add(Numbered(t * kPerThread + i, t % 2));
    });
  }
  std::thread reader([] {
    for (int i = 0; i < 200; ++i) Snapshot(i % 2);
  });
  for (auto& adder : adders) adder.join();
  reader.join();
  EXPECT_EQ(Snapshot(1).size() + Snapshot(0).size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace zentrel
