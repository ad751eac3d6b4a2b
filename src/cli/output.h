// Standard output of the client.  Results are what a script reads, so a
// result that could not be written (a full disk, a closed pipe) is a
// failure: every write and the last flush are checked, and the first
// failure's cause is kept for the exit.
#pragma once

#include <string>

namespace zentrel::cli {

// Writes and flushes; false when the text could not be written whole.
bool WriteOut(const std::string& text);

// Flushes standard output (and the help's stream); true when everything
// written reached it, otherwise false with the system's words for the
// first failure in `cause`.
bool OutputComplete(std::string* cause);

}  // namespace zentrel::cli
