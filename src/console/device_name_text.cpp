#include "console/device_name_text.h"

#include "console/setup_page_values.h"

namespace zentrel {

// The same decoding as the setup pages, which send typed names in UTF-8: a
// name must read the same on every page.
QString DeviceNameText(const DeviceInfo& device) { return DecodeTextField(device.deviceName); }

}  // namespace zentrel
