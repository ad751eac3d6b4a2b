// The words for every result a command operation can return.  The values
// stay as the exchange and the operations give them; every front end takes
// its words from here.
#pragma once

#include <string>

#include "devices/read_plan.h"
#include "link/link_cause.h"

namespace zentrel {

// What the operation that returned the result made of the answer.
enum class ResultSource {
  // The exchange alone: -1 means that no answer came.
  Exchange,
  // An operation that also judges the answer's status byte (GetIpSetup,
  // TxGetDataBlocks): -1 is either no answer or a failure the device reported.
  StatusJudged,
};

// "no answer", "connection refused", "refused by the device", ... ;
// "success" for 0.  The link's cause tells a -1 apart.
const char* ResultWords(int result, ResultSource source = ResultSource::Exchange,
                        LinkCause cause = LinkCause::None);

// Whether the operation of that name judges the answer's status byte.
ResultSource ResultSourceOf(const char* operation);

// The words of a recorded failure, its operation's source and its cause
// taken into account.
const char* FailureWords(const CommandFailure& failure);

// What the operation does, for people: "TxGetDeviceName" -> "reading the
// device name", "RxSetGroupId" -> "writing the group ID".
std::string OperationWords(const char* operation);

}  // namespace zentrel
