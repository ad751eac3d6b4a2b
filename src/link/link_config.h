// Settings of the device link.  Every default is the protocol's own value, so
// a program that sets nothing behaves exactly as the devices expect; tests,
// the demo and hosts with several adapters override them before NetworkInit.
#pragma once

#include <cstdint>
#include <string>

namespace zentrel {

enum class LogSink { Stdout, Stderr, None };

struct LinkConfig {
  // Port 0 asks the system for a free port; the envelope then carries the
  // port actually bound.
  uint16_t hostTcpPort = 9001;
  uint16_t hostUdpPort = 9002;
  uint16_t deviceTcpPort = 9001;
  uint16_t deviceUdpPort = 9002;
  uint8_t discoveryAddress[4] = {255, 255, 255, 255};
  // When set, the discovery address is not used: each scan cycle sends two
  // queries per usable adapter (up, not loopback or point-to-point, with a
  // broadcast address reported or worked out), to its broadcast address and
  // to 255.255.255.255 through it, each carrying its address;
  // 255.255.255.255 alone when there is no usable adapter (see
  // link/adapters.h).  The programs set it unless the user gave a discovery
  // address.
  bool discoveryByAdapter = false;
  // With discoveryByAdapter, the one adapter to scan through; empty: all.
  std::string adapterName;
  // When set, every envelope carries this address.  Otherwise a command's
  // envelope carries the local address of its connection to the device (the
  // adapter the system chose to reach it), and a query's its adapter's.
  bool hostAddressGiven = false;
  uint8_t hostAddress[4] = {0, 0, 0, 0};
  // Size asked for the UDP listener's receive buffer, so that the replies of
  // a large installation arriving at once are not dropped.  0 keeps the
  // system default.
  int udpReceiveBufferBytes = 8 * 1024 * 1024;
  LogSink logSink = LogSink::Stdout;
};

// The link for devices simulated on this computer: the host is 127.0.0.1 on
// free listen ports, and discovery goes to 127.255.255.255, which Linux
// delivers to every local listener (the devices cannot share the host's
// ports on loopback, so theirs are given).
LinkConfig LoopbackLinkConfig(uint16_t deviceTcpPort, uint16_t deviceUdpPort, LogSink logSink);

// Must be called before NetworkInit and before any other thread uses the link.
void LinkConfigure(const LinkConfig& config);
const LinkConfig& LinkSettings();

// The ports the listeners are actually bound to (differs from the settings
// only when a setting was 0).  Valid after NetworkInit.
uint16_t LinkHostTcpPort();
uint16_t LinkHostUdpPort();

}  // namespace zentrel
