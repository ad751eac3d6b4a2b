#include "console/device_name_text.h"

namespace zentrel {

QString DeviceNameText(const DeviceInfo& device) {
  qsizetype length = 0;
  while (length < kDeviceNameSize && device.deviceName[length] != 0) ++length;
  return QString::fromLatin1(reinterpret_cast<const char*>(device.deviceName), length);
}

}  // namespace zentrel
