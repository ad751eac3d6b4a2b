// Progress and warnings on standard error.  A person at a terminal sees one
// progress line rewritten in place; a script (standard error not a
// terminal) sees none unless it asks with --progress, then whole lines;
// --quiet leaves only errors.
#pragma once

#include <cstdio>
#include <string>

namespace zentrel::cli {

enum class ProgressMode { Auto, Lines, Quiet };

// Set once, before the command runs.
void SetProgressMode(ProgressMode mode);
bool QuietOutput();

// The stream progress goes to, or null when none is shown.
std::FILE* ScanProgressStream();

// Shows `text` as the current progress (no line end in `text`).
void ShowProgress(const std::string& text);
// Clears the progress line, so that what follows starts on a clean line.
void EndProgress();

// "zentrel-cli: warning: ..." on standard error, unless quiet.
void PrintWarning(const std::string& message);

}  // namespace zentrel::cli
