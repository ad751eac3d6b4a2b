// The in-memory registry of discovered transmitters and receivers.
#pragma once

#include <cstdint>

#include "link/frame_codec.h"

namespace zentrel {

inline constexpr int kDeviceInfoSize = 44;
inline constexpr int kDeviceNameSize = 32;

// 44 bytes, also the data of a discovery reply (the two words big-endian
// there).  Two records are the same entry only if all 44 bytes are equal.
struct DeviceInfo {
  uint8_t deviceName[32];
  uint8_t deviceIp[4];
  uint16_t wordA;
  uint16_t wordB;
  uint8_t deviceKind;  // 0 receiver, 1 transmitter
  uint8_t tail[3];

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};
static_assert(sizeof(DeviceInfo) == kDeviceInfoSize);

inline constexpr uint8_t kKindReceiver = 0;
inline constexpr uint8_t kKindTransmitter = 1;

// A snapshot of one list, owned by its receiver; freed with DeviceArrayFree.
struct DeviceArray {
  DeviceInfo* items;
  int count;
};

// Most records both lists hold together: a flood of distinct replies is
// dropped beyond it, with one message per filling.
inline constexpr int kMaxListedDevices = 65536;

// Kind flag of the list operations: non-zero TxList, 0 RxList.
// Creates the registry mutex; a second call does nothing.
void DeviceInfoDbInit();
// The registry mutex, for callers of DeviceInfoSort on a list of their own.
void DeviceInfoDbLock();
void DeviceInfoDbUnlock();
// Adds the reply's record to the list of its kind unless an identical one is
// there (found through an index, not a search).  Replies shorter than 44
// bytes and kinds other than 0 and 1 are dropped; when the list cannot grow
// or both lists hold kMaxListedDevices records, the record is dropped and
// the list stays as it was.
void DeviceInfoAdd(const CommandSet* reply);
// Orders by name (32 bytes), then wordB, then address, all ascending, in
// O(n log n) unless two records are equal in all three keys; records that
// are end up where the order's swap procedure puts them.  The caller holds
// the registry mutex (see DeviceInfoDbLock).
void DeviceInfoSort(DeviceArray* list);
// A private copy of one list.  An empty list, or one that cannot be copied
// for want of memory, gives count 0 and leaves snapshot->items as it was.
void DeviceInfoGetAll(int kind, DeviceArray* snapshot);
// Overwrites the record at index; an index outside the list changes nothing.
void DeviceInfoUpdate(int kind, int index, const DeviceInfo* record);
// Empties one list.  Takes no lock: call it only while no scan runs.
void DeviceInfoClear(int kind);
void DeviceArrayFree(DeviceArray* array);

// Sorts both lists under the registry mutex (transmitters first).
void DeviceInfoSortAll();

// Parses 44 reply bytes into a record (the words are big-endian there).
DeviceInfo DeviceInfoFromReply(const uint8_t* bytes);
// The 44 wire bytes of a record.
void DeviceInfoToReply(const DeviceInfo& record, uint8_t* bytes);

}  // namespace zentrel
