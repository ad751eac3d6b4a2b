#pragma once

namespace zentrel::cli {

enum class DeviceKind { Transmitter, Receiver };

inline const char* KindWord(DeviceKind kind) {
  return kind == DeviceKind::Transmitter ? "tx" : "rx";
}

}  // namespace zentrel::cli
