// The link options that come before a command, as the client and the server
// both take them.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "devices/link_session.h"
#include "link/link_config.h"
#include "link/socket_port.h"

namespace zentrel::app {

struct LinkOptions {
  std::string hostIp;  // empty: the host-name lookup
  int listenTcpPort = 9001;
  int listenUdpPort = 9002;
  int deviceTcpPort = 9001;
  int deviceUdpPort = 9002;
  std::string discoveryAddress = "255.255.255.255";
  // Without a discovery address the scan goes out on every usable adapter.
  bool discoveryAddressGiven = false;
  std::string interfaceName;  // empty: every adapter
};

// A number option's text: decimal digits only, within [minimum, maximum].
// On failure `error` says which of the two is wrong; `expected` describes
// the range ("a port from 0 to 65535").
bool ParseNumberOption(const std::string& text, long minimum, long maximum,
                       const std::string& option, const std::string& expected, long* value,
                       std::string* error);

// Checks the options and turns them into the link's settings, with the
// diagnostics on standard error so that standard output holds only results.
bool MakeLinkConfig(const LinkOptions& options, LinkConfig* config, std::string* error);

// --interface: the scan goes out on that adapter only (usable: up, not
// loopback, with a broadcast address), and the devices answer to its address
// unless --host-ip gave another.
bool ApplyInterface(const std::string& name, const std::vector<NetworkAdapter>& usable,
                    LinkConfig* config, std::string* error);

// Brings the link up in `session`, the way the desktop program does at
// start-up.  False (with the reason in error, the session closed again) when
// the listener the command needs for its answers could not be opened, e.g.
// its port is taken: every command would only time out.
bool StartLink(LinkSession* session, const LinkConfig& config, bool needsUdp, std::string* error);

// The link options as a program's command line takes them (the client and
// the server share names, defaults and checks; ports are number options,
// decimal_option.h, checked as the line is parsed).
struct LinkOptionTexts {
  LinkOptions options;
  CLI::Option* discoveryOption = nullptr;
};
void AddLinkOptions(CLI::App* app, LinkOptionTexts* texts);
// After parsing: the link's settings, --interface applied.
bool MakeLinkConfigFromOptions(LinkOptionTexts* texts, LinkConfig* config, std::string* error);

}  // namespace zentrel::app
