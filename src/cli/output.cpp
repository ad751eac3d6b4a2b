/*
 * Writes results to standard output and remembers the first failure, so that a later successful
 * write cannot hide it. OutputComplete belongs after the last write, as it answers for everything
 * before it.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace zentrel::cli {

namespace {

int firstError = 0;
bool failed = false;

void NoteFailure(int error) {
  if (failed) return;
  failed = true;
  firstError = error;
}

}  // namespace

bool WriteOut(const std::string& text) {
  // Cleared so that a failure cannot pick up a stale cause.
  errno = 0;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) NoteFailure(errno);
  return written;
}

bool OutputComplete(std::string* cause) {
  errno = 0;
  std::cout.flush();
  if (!std::cout) NoteFailure(errno);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteFailure(errno);
  if (!failed) return true;
  *cause = firstError != 0 ? std::strerror(firstError) : "the output stream failed";
  return false;
}

}  // namespace zentrel::cli
