// Arbitrary discovery reply payloads into the registry, then snapshots,
// sorting and clearing.  Input: a flag byte (bit 0: also add a second record
// made from the tail of the input), then the payload.
#include <cstddef>
#include <cstdint>

#include "discovery/device_registry.h"
#include "fuzz_support.h"

using namespace zentrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DeviceInfoDbInit();
  const uint8_t flags = data[0];
  fuzz::ExactCopy payload(data + 1, size - 1);
  CommandSet reply{255, payload.bytes, static_cast<int32_t>(payload.size), 0};
  DeviceInfoAdd(&reply);
  if ((flags & 1) && payload.size > 44) {
    fuzz::ExactCopy second(payload.bytes + payload.size - 44, 44);
    CommandSet other{255, second.bytes, 44, 0};
    DeviceInfoAdd(&other);
  }
  DeviceInfoSortAll();
  for (int kind : {0, 1}) {
    DeviceArray snapshot{nullptr, 0};
    DeviceInfoGetAll(kind, &snapshot);
    if (snapshot.count < 0 || (snapshot.count > 0 && snapshot.items == nullptr)) __builtin_trap();
    for (int i = 0; i < snapshot.count; ++i) {
      if (snapshot.items[i].deviceKind != kind) __builtin_trap();
    }
    DeviceArrayFree(&snapshot);
    DeviceInfoClear(kind);
  }
  return 0;
}
