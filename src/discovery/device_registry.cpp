#include "discovery/device_registry.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link/link_utils.h"

namespace zentrel {

namespace {

constexpr int kGrowthBlock = 16;

// The 44 bytes of a record, as the key of the duplicate index.
struct RecordKey {
  uint8_t bytes[kDeviceInfoSize];
  bool operator==(const RecordKey& other) const {
    return MemCompare(bytes, other.bytes, kDeviceInfoSize) == 0;
  }
};

struct RecordKeyHash {
  size_t operator()(const RecordKey& key) const {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(key.bytes), kDeviceInfoSize));
  }
};

RecordKey KeyOf(const DeviceInfo& record) {
  RecordKey key;
  MemCopy(key.bytes, &record, kDeviceInfoSize);
  return key;
}

// How many records of a list hold each 44-byte value, so that a reply is
// found to be known without a search of the list (a scan of a large
// installation sees every device once per cycle).
using RecordIndex = std::unordered_map<RecordKey, int, RecordKeyHash>;

// The registry: what the last scan found, one list per device kind.
struct Registry {
  DeviceArray txList{nullptr, 0};
  DeviceArray rxList{nullptr, 0};
  RecordIndex txIndex;
  RecordIndex rxIndex;
  bool fullReported = false;
} registry;

// Created on first use as well as by DeviceInfoDbInit, so that an operation
// reached before start-up has run finds a mutex rather than a null handle.
MutexHandle DeviceInfoDbMutex() {
  static MutexHandle mutex = MutexCreate("DeviceInfoDbMutex");
  return mutex;
}

DeviceArray& ListOfKind(int kind) { return kind != 0 ? registry.txList : registry.rxList; }
RecordIndex& IndexOfKind(int kind) { return kind != 0 ? registry.txIndex : registry.rxIndex; }

void IndexRemove(RecordIndex& index, const DeviceInfo& record) {
  auto entry = index.find(KeyOf(record));
  if (entry != index.end() && --entry->second <= 0) index.erase(entry);
}

// Order key: the name as 32 unsigned bytes (the bytes after the first zero
// count too), then wordB, then the address octet by octet.
int CompareForSort(const DeviceInfo& a, const DeviceInfo& b) {
  if (int byName = MemCompare(a.deviceName, b.deviceName, kDeviceNameSize); byName != 0) {
    return byName;
  }
  if (a.wordB != b.wordB) return a.wordB < b.wordB ? -1 : 1;
  return MemCompare(a.deviceIp, b.deviceIp, 4);
}

}  // namespace

void DeviceInfoDbInit() { DeviceInfoDbMutex(); }

void DeviceInfoDbLock() { MutexLock(DeviceInfoDbMutex()); }
void DeviceInfoDbUnlock() { MutexUnlock(DeviceInfoDbMutex()); }

DeviceInfo DeviceInfoFromReply(const uint8_t* bytes) {
  DeviceInfo tDeviceInfo{};
  MemCopy(tDeviceInfo.deviceName, bytes, kDeviceNameSize);
  MemCopy(tDeviceInfo.deviceIp, bytes + 32, 4);
  tDeviceInfo.wordA = static_cast<uint16_t>(bytes[36] * 256 + bytes[37]);
  tDeviceInfo.wordB = static_cast<uint16_t>(bytes[38] * 256 + bytes[39]);
  tDeviceInfo.deviceKind = bytes[40];
  MemCopy(tDeviceInfo.tail, bytes + 41, 3);
  return tDeviceInfo;
}

void DeviceInfoToReply(const DeviceInfo& record, uint8_t* bytes) {
  MemCopy(bytes, record.deviceName, kDeviceNameSize);
  MemCopy(bytes + 32, record.deviceIp, 4);
  bytes[36] = static_cast<uint8_t>(record.wordA >> 8);
  bytes[37] = static_cast<uint8_t>(record.wordA & 0xFF);
  bytes[38] = static_cast<uint8_t>(record.wordB >> 8);
  bytes[39] = static_cast<uint8_t>(record.wordB & 0xFF);
  bytes[40] = record.deviceKind;
  MemCopy(bytes + 41, record.tail, 3);
}

void DeviceInfoAdd(const CommandSet* reply) {
  // A short reply would have to be read past its end or padded with guesses.
  if (reply == nullptr || reply->data == nullptr || reply->length < kDeviceInfoSize) return;
  const DeviceInfo tDeviceInfo = DeviceInfoFromReply(reply->data);
  if (tDeviceInfo.deviceKind != kKindReceiver && tDeviceInfo.deviceKind != kKindTransmitter) {
    return;
  }

  DeviceInfoDbLock();
  const int kind = tDeviceInfo.deviceKind == kKindTransmitter ? 1 : 0;
  DeviceArray& list = ListOfKind(kind);
  RecordIndex& index = IndexOfKind(kind);
  const RecordKey key = KeyOf(tDeviceInfo);
  const bool known = index.find(key) != index.end();
  if (!known && registry.txList.count + registry.rxList.count >= kMaxListedDevices) {
    // Once per filling: a flood of distinct replies must not take all memory.
    if (!registry.fullReported) {
      LogPrintf("Device list full: %d devices listed, further replies dropped\n",
                kMaxListedDevices);
      registry.fullReported = true;
    }
  } else if (!known) {
    bool room = true;
    if (list.count % kGrowthBlock == 0) {
      const size_t newSize = static_cast<size_t>(list.count + kGrowthBlock) * kDeviceInfoSize;
      // On failure the old array is still valid and the record is dropped.
      auto* grown = static_cast<DeviceInfo*>(MemRealloc(list.items, newSize));
      if (grown != nullptr) {
        list.items = grown;
      } else {
        room = false;
      }
    }
    if (room) {
      try {
        ++index[key];
        MemCopy(&list.items[list.count], &tDeviceInfo, kDeviceInfoSize);
        ++list.count;
      } catch (const std::bad_alloc&) {
        // No memory for the index entry: the record is dropped.
      }
    }
  }
  DeviceInfoDbUnlock();
}

namespace {

// The order's own procedure: take the first record after i that sorts
// before it, swap, and scan again.  Where records equal in every key end up
// is fixed by that sequence of swaps, and the device lists show that order.
// Scanning again would find nothing up to the swapped position (those
// records did not sort before the old record i, which the new one sorts
// before), so going on from there gives the same swaps in quadratic time.
void SortBySwaps(DeviceArray* list) {
  for (int i = 0; i < list->count; ++i) {
    for (int j = i + 1; j < list->count; ++j) {
      if (CompareForSort(list->items[j], list->items[i]) < 0) {
        DeviceInfo held = list->items[i];
        list->items[i] = list->items[j];
        list->items[j] = held;
      }
    }
  }
}

}  // namespace

void DeviceInfoSort(DeviceArray* list) {
  if (list == nullptr || list->items == nullptr || list->count < 2) return;
  // Without two records equal in all three keys the order is the plain
  // ascending one, which any sort finds in O(n log n).  Ties are where the
  // swaps' own order shows; they are rare (one device answering with two
  // tails), so those lists go the long way from their original order.
  try {
    std::vector<DeviceInfo> original(list->items, list->items + list->count);
    std::sort(list->items, list->items + list->count,
              [](const DeviceInfo& a, const DeviceInfo& b) { return CompareForSort(a, b) < 0; });
    bool ties = false;
    for (int i = 1; i < list->count && !ties; ++i) {
      ties = CompareForSort(list->items[i - 1], list->items[i]) == 0;
    }
    if (!ties) return;
    std::copy(original.begin(), original.end(), list->items);
  } catch (const std::bad_alloc&) {
    // No memory for the copy: the swaps need none.
  }
  SortBySwaps(list);
}

void DeviceInfoSortAll() {
  DeviceInfoDbLock();
  DeviceInfoSort(&registry.txList);
  DeviceInfoSort(&registry.rxList);
  DeviceInfoDbUnlock();
}

void DeviceInfoGetAll(int kind, DeviceArray* snapshot) {
  if (snapshot == nullptr) return;
  DeviceInfoDbLock();
  const DeviceArray& list = ListOfKind(kind);
  snapshot->count = 0;
  if (list.count > 0) {
    const size_t bytes = static_cast<size_t>(list.count) * kDeviceInfoSize;
    auto* copy = static_cast<DeviceInfo*>(MemAlloc(bytes));
    // Without memory the snapshot comes back empty, as if nothing was found.
    if (copy != nullptr) {
      MemCopy(copy, list.items, bytes);
      snapshot->items = copy;
      snapshot->count = list.count;
    }
  }
  DeviceInfoDbUnlock();
}

void DeviceInfoUpdate(int kind, int index, const DeviceInfo* record) {
  if (record == nullptr) return;
  DeviceInfoDbLock();
  DeviceArray& list = ListOfKind(kind);
  if (index >= 0 && index < list.count) {
    RecordIndex& records = IndexOfKind(kind);
    try {
      ++records[KeyOf(*record)];
      IndexRemove(records, list.items[index]);
      MemCopy(&list.items[index], record, kDeviceInfoSize);
    } catch (const std::bad_alloc&) {
      // No memory for the index entry: the record stays as it was.
    }
  }
  DeviceInfoDbUnlock();
}

void DeviceInfoClear(int kind) {
  DeviceArrayFree(&ListOfKind(kind));
  IndexOfKind(kind).clear();
  registry.fullReported = false;
}

void DeviceArrayFree(DeviceArray* array) {
  if (array == nullptr) return;
  if (array->items != nullptr) MemFree(array->items);
  array->items = nullptr;
  array->count = 0;
}

}  // namespace zentrel
