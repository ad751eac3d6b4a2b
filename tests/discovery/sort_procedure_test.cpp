// The list order must be exactly what the swap procedure gives, including
// where records equal in every key end up.  The registry may reach that
// order faster than the procedure as written; this compares the two on many
// lists full of ties.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "discovery/device_registry.h"

namespace zentrel {
namespace {

int CompareKeys(const DeviceInfo& a, const DeviceInfo& b) {
  if (int c = std::memcmp(a.deviceName, b.deviceName, 32)) return c;
  if (a.wordB != b.wordB) return a.wordB < b.wordB ? -1 : 1;
  return std::memcmp(a.deviceIp, b.deviceIp, 4);
}

// The procedure as the operators' lists have always shown it: find the
// first record after i that sorts before it, swap, and scan again from i + 1.
void ReferenceSort(std::vector<DeviceInfo>& items) {
  size_t i = 0;
  while (i < items.size()) {
    bool swapped = false;
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (CompareKeys(items[j], items[i]) < 0) {
        std::swap(items[i], items[j]);
        swapped = true;
        break;
      }
    }
    if (!swapped) ++i;
  }
}

TEST(DeviceSortProcedure, MatchesTheSwapProcedureOnListsFullOfTies) {
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    const int count = static_cast<int>(random() % 40);
    std::vector<DeviceInfo> items(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      DeviceInfo& record = items[static_cast<size_t>(k)];
      std::memset(&record, 0, sizeof record);
      record.deviceName[0] = static_cast<uint8_t>('A' + random() % 3);
      record.wordB = static_cast<uint16_t>(random() % 2);
      record.deviceIp[3] = static_cast<uint8_t>(random() % 2);
      // Equal keys, told apart by what the sort does not look at.
      record.wordA = static_cast<uint16_t>(k);
      record.deviceKind = kKindTransmitter;
    }
    std::vector<DeviceInfo> expected = items;
    ReferenceSort(expected);

    DeviceArray list{items.empty() ? nullptr : items.data(), count};
    DeviceInfoSort(&list);
    for (int k = 0; k < count; ++k) {
      ASSERT_EQ(std::memcmp(&items[static_cast<size_t>(k)], &expected[static_cast<size_t>(k)],
                            sizeof(DeviceInfo)),
                0)
          << "round " << round << ", position " << k;
    }
  }
}

// Distinct keys (the fast path) and lists with only a tie or two among many
// distinct records (the way back to the swaps) must give the same order too.
TEST(DeviceSortProcedure, MatchesTheSwapProcedureWithFewOrNoTies) {
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    const int count = 1 + static_cast<int>(random() % 300);
    const int ties = static_cast<int>(round % 3);  // 0, 1 or 2 pairs
    std::vector<DeviceInfo> items(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      DeviceInfo& record = items[static_cast<size_t>(k)];
      std::memset(&record, 0, sizeof record);
      record.deviceName[0] = static_cast<uint8_t>('A' + random() % 26);
      record.deviceName[1] = static_cast<uint8_t>(random());
      record.wordB = static_cast<uint16_t>(random() % 4);
      record.deviceIp[2] = static_cast<uint8_t>(k / 256);
      record.deviceIp[3] = static_cast<uint8_t>(k % 256);  // distinct: the index
      record.wordA = static_cast<uint16_t>(k);
    }
    for (int t = 0; t < ties && count > 1; ++t) {
      const size_t from = random() % static_cast<size_t>(count);
      const size_t to = random() % static_cast<size_t>(count);
      if (from == to) continue;
      const uint16_t wordA = items[to].wordA;
      items[to] = items[from];
      items[to].wordA = wordA;  // equal in every key, told apart otherwise
    }
    std::vector<DeviceInfo> expected = items;
    ReferenceSort(expected);
    DeviceArray list{items.data(), count};
    DeviceInfoSort(&list);
    for (int k = 0; k < count; ++k) {
      ASSERT_EQ(std::memcmp(&items[static_cast<size_t>(k)], &expected[static_cast<size_t>(k)],
                            sizeof(DeviceInfo)),
                0)
          << "round " << round << ", position " << k;
    }
  }
}

}  // namespace
}  // namespace zentrel
