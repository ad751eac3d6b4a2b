// The link options that come before the command.
#pragma once

#include <string>

#include "devices/link_session.h"
#include "link/link_config.h"

namespace zentrel::cli {

struct LinkOptions {
  std::string hostIp;  // empty: the host-name lookup
  int listenTcpPort = 9001;
  int listenUdpPort = 9002;
  int deviceTcpPort = 9001;
  int deviceUdpPort = 9002;
  std::string discoveryAddress = "255.255.255.255";
};

// Checks the options and turns them into the link's settings, with the
// diagnostics on standard error so that standard output holds only results.
bool MakeLinkConfig(const LinkOptions& options, LinkConfig* config, std::string* error);

// Brings the link up in `session`, the way the desktop program does at
// start-up.  False (with the reason in error, the session closed again) when
// the listener the command needs for its answers could not be opened, e.g.
// its port is taken: every command would only time out.
bool StartLink(LinkSession* session, const LinkConfig& config, bool needsUdp, std::string* error);

}  // namespace zentrel::cli
