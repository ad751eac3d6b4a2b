// Why the calling thread's last transaction got no answer, kept beside its
// -1 result the way errno is kept beside a failed system call: a refused
// connection (the device's port is closed, answered in milliseconds) and a
// device that took the request and never answered (its whole answer window)
// are different faults with different cures, and the result alone cannot
// tell them apart.
#pragma once

namespace zentrel {

enum class LinkCause {
  None,         // the last transaction was answered
  NoAnswer,     // the request went out (or the connect timed out); no answer came
  Refused,      // the device refused the connection
  Unreachable,  // the system has no route to the device
};

// Each thread has its own; a transaction sets it when it ends.
void NoteLinkCause(LinkCause cause);
LinkCause LastLinkCause();

}  // namespace zentrel
