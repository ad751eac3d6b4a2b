// zentrel-server's command line: the service, and the `token` commands that
// manage its access tokens.
#pragma once

namespace zentrel::server {

inline constexpr int kServerExitOk = 0;
inline constexpr int kServerExitFailed = 1;
inline constexpr int kServerExitUsage = 2;

// Parses the command line and runs it; the exit status.
int RunServerCommandLine(int argc, char** argv);

}  // namespace zentrel::server
