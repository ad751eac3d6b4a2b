/*
 * Shows progress on standard error as a line rewritten in place or as whole lines, depending on
 * the mode and on whether the stream is a terminal. Showing and clearing share a lock and a flag
 * for a line still on screen.
 */
#include "cli/progress.h"

#include <mutex>

#include "link/socket_port.h"

namespace zentrel::cli {

namespace {

ProgressMode mode = ProgressMode::Auto;
std::mutex lineLock;
bool lineShown = false;

bool InPlace() { return mode == ProgressMode::Auto && StreamIsTerminal(stderr); }

}  // namespace

void SetProgressMode(ProgressMode chosen) { mode = chosen; }

bool QuietOutput() { return mode == ProgressMode::Quiet; }

std::FILE* ScanProgressStream() {
  if (mode == ProgressMode::Lines || InPlace()) return stderr;
  return nullptr;
}

void ShowProgress(const std::string& text) {
  if (ScanProgressStream() == nullptr) return;
  std::lock_guard<std::mutex> guard(lineLock);
  if (InPlace()) {
    // Return to column one, then erase to the line's end, or a shorter text would leave the tail
    // of a longer one.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    lineShown = true;
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
}

void EndProgress() {
  std::lock_guard<std::mutex> guard(lineLock);
  if (!lineShown) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  lineShown = false;
}

void PrintWarning(const std::string& message) {
  if (QuietOutput()) return;
  EndProgress();
  std::fprintf(stderr, "zentrel-cli: warning: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace zentrel::cli
