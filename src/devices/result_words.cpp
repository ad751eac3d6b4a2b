#include "devices/result_words.h"

#include <cstring>
#include <initializer_list>

#include "commands/command_types.h"
#include "link/command_exchange.h"

namespace zentrel {

const char* ResultWords(int result, ResultSource source) {
  switch (result) {
    case kResultOk: return "success";
    case kResultNoAnswer:
      return source == ResultSource::StatusJudged ? "no answer, or the device reported a failure"
                                                  : "no answer";
    case kResultRefused: return "the device refused the command";
    case kResultDamaged: return "damaged answer";
    case kResultShortAnswer: return "answer too short";
    default: return "failed";
  }
}

ResultSource ResultSourceOf(const char* operation) {
  if (operation == nullptr) return ResultSource::Exchange;
  for (const char* judged : {"TxGetIpSetup", "RxGetIpSetup", "TxGetDataBlocks"}) {
    if (std::strcmp(operation, judged) == 0) return ResultSource::StatusJudged;
  }
  return ResultSource::Exchange;
}

}  // namespace zentrel
