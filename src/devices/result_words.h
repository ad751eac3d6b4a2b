// The words for every result a command operation can return.  The values
// stay as the exchange and the operations give them; every front end takes
// its words from here.
#pragma once

#include <string>

#include "devices/read_plan.h"
#include "link/link_cause.h"

namespace zentrel {

// "no answer", "connection refused", "the device reported a failure",
// "the device refused the command", ... ; "success" for 0.  The cause noted
// beside a -1 (link_cause.h) tells its meanings apart.
const char* ResultWords(int result, LinkCause cause = LinkCause::None);

// The words of a recorded failure, its cause taken into account.
const char* FailureWords(const CommandFailure& failure);

// What the operation does, for people: "TxGetDeviceName" -> "reading the
// device name", "RxSetGroupId" -> "writing the group ID".
std::string OperationWords(const char* operation);

}  // namespace zentrel
