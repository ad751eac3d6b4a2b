// Why the calling thread's last transaction ended in -1, kept beside the
// result the way errno is kept beside a failed system call: a refused
// connection (the device's port is closed, answered in milliseconds), a
// device that took the request and never answered (its whole answer window)
// and a device that answered with a status byte saying failure all return
// -1, yet are different faults with different cures.
#pragma once

namespace zentrel {

enum class LinkCause {
  None,         // the last transaction was answered
  NoAnswer,     // the request went out (or the connect timed out); no answer came
  Refused,      // the device refused the connection
  Unreachable,  // the system has no route to the device
  // The device answered and its answer's status byte reported a failure
  // (noted by the command operations that judge that byte).
  DeviceReported,
};

// Each thread has its own; a transaction sets it when it ends, and an
// operation that judges the answer's status byte after it.
void NoteLinkCause(LinkCause cause);
LinkCause LastLinkCause();

}  // namespace zentrel
