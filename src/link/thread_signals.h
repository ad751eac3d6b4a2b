// Part of the platform layer (socket_port.h), in a header of its own: for
// threads the link starts for itself.  Process signals (an interrupt, a
// terminal's) are left to the program's own threads, which may be waiting
// for them with the signal blocked; a link thread that took one would end
// the program.  Nothing to do where signals do not reach threads.
#pragma once

namespace zentrel {

void ThreadLeaveSignalsToOthers();

}  // namespace zentrel
