/*
 * Composes failure messages from the device, the operation and the meaning of the result. A
 * process-wide flag decides whether the technical detail is appended; it is atomic, so threads may
 * read it while it is set.
 */
#include "cli/result_text.h"

#include <atomic>

#include "devices/result_words.h"

namespace zentrel::cli {

namespace {
std::atomic<bool> verboseFailures{false};
}  // namespace

void SetVerboseFailures(bool verbose) { verboseFailures.store(verbose); }

bool VerboseFailures() { return verboseFailures.load(); }

std::string FailureMeaning(const CommandFailure& failure) { return FailureWords(failure); }

std::string FailureDetail(const CommandFailure& failure) {
  if (!VerboseFailures()) return std::string();
  // A failure without an operation name shows "?", as a null pointer must not be appended to a
  // string.
  return std::string(" (") + (failure.operation != nullptr ? failure.operation : "?") +
         ", result " + std::to_string(failure.result) + ")";
}

std::string CommandFailureText(const std::string& device, const CommandFailure& failure) {
  return device + ": " + OperationWords(failure.operation) + " failed: " + FailureMeaning(failure) +
         FailureDetail(failure);
}

}  // namespace zentrel::cli
