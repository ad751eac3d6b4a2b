#include "cli/result_text.h"

#include "commands/command_types.h"
#include "link/command_exchange.h"

namespace zentrel::cli {

std::string ResultMeaning(int result) {
  switch (result) {
    case kResultNoAnswer:
      // The same value also stands for a status byte that says failure.
      return "no answer, or the device reported a failure";
    case kResultRefused: return "the device refused the command";
    case kResultDamaged: return "damaged answer";
    case kResultShortAnswer: return "answer too short";
    default: return "failed";
  }
}

std::string CommandFailureText(const std::string& device, const std::string& operation,
                               int result) {
  return device + ": " + operation + " failed with result " + std::to_string(result) + " (" +
         ResultMeaning(result) + ")";
}

}  // namespace zentrel::cli
