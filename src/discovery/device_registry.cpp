#include "discovery/device_registry.h"

#include "link/link_utils.h"

namespace zentrel {

namespace {

constexpr int kGrowthBlock = 16;

// The registry: what the last scan found, one list per device kind.
struct Registry {
  DeviceArray txList{nullptr, 0};
  DeviceArray rxList{nullptr, 0};
} registry;

// Created on first use as well as by DeviceInfoDbInit, so that an operation
// reached before start-up has run finds a mutex rather than a null handle.
MutexHandle DeviceInfoDbMutex() {
  static MutexHandle mutex = MutexCreate("DeviceInfoDbMutex");
  return mutex;
}

DeviceArray& ListOfKind(int kind) { return kind != 0 ? registry.txList : registry.rxList; }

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
  DeviceArray& list = ListOfKind(tDeviceInfo.deviceKind == kKindTransmitter ? 1 : 0);
  bool known = false;
  for (int i = 0; i < list.count && !known; ++i) {
    known = MemCompare(&list.items[i], &tDeviceInfo, kDeviceInfoSize) == 0;
  }
  if (!known) {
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
      MemCopy(&list.items[list.count], &tDeviceInfo, kDeviceInfoSize);
      ++list.count;
    }
  }
  DeviceInfoDbUnlock();
}

void DeviceInfoSort(DeviceArray* list) {
  if (list == nullptr || list->items == nullptr) return;
  // Not a textbook sort: where records equal in every key end up is fixed by
  // one sequence of swaps (take the first record after i that sorts before
  // it, swap, scan again from i + 1), and the device lists show that order.
  // Scanning again would find nothing up to the swapped position (those
  // records did not sort before the old record i, which the new one sorts
  // before), so going on from there gives the same swaps in quadratic time.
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
  if (index >= 0 && index < list.count) MemCopy(&list.items[index], record, kDeviceInfoSize);
  DeviceInfoDbUnlock();
}

void DeviceInfoClear(int kind) { DeviceArrayFree(&ListOfKind(kind)); }

void DeviceArrayFree(DeviceArray* array) {
  if (array == nullptr) return;
  if (array->items != nullptr) MemFree(array->items);
  array->items = nullptr;
  array->count = 0;
}

}  // namespace zentrel
