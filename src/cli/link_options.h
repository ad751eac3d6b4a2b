// The link options that come before the command.
#pragma once

#include <string>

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

// Brings the link up the way the desktop program does at start-up.
void StartLink(const LinkConfig& config);
void StopLink();

}  // namespace zentrel::cli
