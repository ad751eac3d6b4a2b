// The two kinds of device.  The registry's kind flag and the command
// families follow from it.
#pragma once

namespace zentrel {

enum class DeviceKind { Transmitter, Receiver };

// "tx" or "rx", as the client's commands and keys spell it.
inline const char* KindWord(DeviceKind kind) {
  return kind == DeviceKind::Transmitter ? "tx" : "rx";
}
// "transmitter" or "receiver", for sentences.
inline const char* KindName(DeviceKind kind) {
  return kind == DeviceKind::Transmitter ? "transmitter" : "receiver";
}
// The registry's kind flag: non-zero selects TxList, 0 RxList.
inline int RegistryKind(DeviceKind kind) { return kind == DeviceKind::Transmitter ? 1 : 0; }

}  // namespace zentrel
