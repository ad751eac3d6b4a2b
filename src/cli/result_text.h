// How a failed command is put into words for the installer, with the words
// of the device layer's result vocabulary.  The command set's operation
// names and result numbers are for whoever debugs the link: they are added
// only under --verbose.
#pragma once

#include <string>

#include "devices/read_plan.h"

namespace zentrel::cli {

// --verbose: failures also name the operation and its result.
void SetVerboseFailures(bool verbose);
bool VerboseFailures();

// "no answer", "connection refused", ... for a recorded failure.
std::string FailureMeaning(const CommandFailure& failure);

// "127.0.1.5: reading the device name failed: no answer", with
// " (TxGetDeviceName, result -1)" under --verbose.
std::string CommandFailureText(const std::string& device, const CommandFailure& failure);

// " (TxGetDeviceName, result -1)" under --verbose, else empty.
std::string FailureDetail(const CommandFailure& failure);

}  // namespace zentrel::cli
