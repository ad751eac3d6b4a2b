#include "cli/result_text.h"

#include "devices/result_words.h"

namespace zentrel::cli {

std::string ResultMeaning(int result, const char* operation) {
  return ResultWords(result, ResultSourceOf(operation));
}

std::string CommandFailureText(const std::string& device, const std::string& operation,
                               int result) {
  return device + ": " + operation + " failed with result " + std::to_string(result) + " (" +
         ResultMeaning(result, operation.c_str()) + ")";
}

}  // namespace zentrel::cli
