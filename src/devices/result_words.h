// The words for every result a command operation can return.  The values
// stay as the exchange and the operations give them; every front end takes
// its words from here.
#pragma once

namespace zentrel {

// What the operation that returned the result made of the answer.
enum class ResultSource {
  // The exchange alone: -1 means that no answer came.
  Exchange,
  // An operation that also judges the answer's status byte (GetIpSetup,
  // TxGetDataBlocks): -1 is either no answer or a failure the device reported.
  StatusJudged,
};

// "no answer", "refused by the device", ... ; "success" for 0.
const char* ResultWords(int result, ResultSource source = ResultSource::Exchange);

// Whether the operation of that name judges the answer's status byte.
ResultSource ResultSourceOf(const char* operation);

}  // namespace zentrel
