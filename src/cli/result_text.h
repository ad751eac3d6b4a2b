// How a failed command is put into words for the installer, with the words
// of the device layer's result vocabulary.
#pragma once

#include <string>

namespace zentrel::cli {

// "no answer", "the device refused the command", ... for a negative result
// of the named operation.
std::string ResultMeaning(int result, const char* operation = nullptr);

// "127.0.1.5: TxGetDeviceName failed with result -1 (no answer)".
std::string CommandFailureText(const std::string& device, const std::string& operation,
                               int result);

}  // namespace zentrel::cli
