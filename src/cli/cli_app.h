// The command line of zentrel-cli: parsing, checking and dispatch.
#pragma once

namespace zentrel::cli {

// Runs the program; returns its exit status (0 success, 1 a device or command
// failed, 2 a usage error).
int RunCli(int argc, char** argv);

}  // namespace zentrel::cli
