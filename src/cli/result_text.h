// How a failed command is put into words for the installer.
#pragma once

#include <string>

namespace zentrel::cli {

// "no answer", "refused by the device", ... for a negative result.
std::string ResultMeaning(int result);

// "127.0.1.5: TxGetDeviceName failed with result -1 (no answer ...)".
std::string CommandFailureText(const std::string& device, const std::string& operation,
                               int result);

}  // namespace zentrel::cli
