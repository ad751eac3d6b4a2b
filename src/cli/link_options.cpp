/*
 * Checks the link options, turns them into a link configuration, and opens the session with it.
 * Each step reports the first problem as a message naming the option to change.
 */
#include "cli/link_options.h"

#include "cli/value_text.h"

namespace zentrel::cli {

namespace {

// `lowest` is 0 or 1 depending on the option; the upper limit is the largest value 16 bits hold.
bool PortInRange(int port, int lowest, const char* option, std::string* error) {
  if (port < lowest || port > 65535) {
    *error = std::string("invalid value '") + std::to_string(port) + "' for " + option +
             ": expected a port from " + std::to_string(lowest) + " to 65535";
    return false;
  }
  return true;
}

}  // namespace

bool MakeLinkConfig(const LinkOptions& options, LinkConfig* config, std::string* error) {
  // Filled in full before it is copied out, so a refused option leaves the caller's configuration
  // untouched.
  LinkConfig made;
  // Listening on port 0 takes a free port; a device is never on port 0.
  if (!PortInRange(options.listenTcpPort, 0, "--listen-tcp-port", error) ||
      !PortInRange(options.listenUdpPort, 0, "--listen-udp-port", error) ||
      !PortInRange(options.deviceTcpPort, 1, "--device-tcp-port", error) ||
      !PortInRange(options.deviceUdpPort, 1, "--device-udp-port", error)) {
    return false;
  }
  // The ports arrive as int; the range checks above make these narrowing casts lossless.
  made.hostTcpPort = static_cast<uint16_t>(options.listenTcpPort);
  made.hostUdpPort = static_cast<uint16_t>(options.listenUdpPort);
  made.deviceTcpPort = static_cast<uint16_t>(options.deviceTcpPort);
  made.deviceUdpPort = static_cast<uint16_t>(options.deviceUdpPort);
  if (!ParseDottedQuad(options.discoveryAddress, made.discoveryAddress)) {
    *error = "invalid value '" + options.discoveryAddress +
             "' for --discovery-address: expected a dotted-quad address";
    return false;
  }
  if (!options.hostIp.empty()) {
    if (!ParseDottedQuad(options.hostIp, made.hostAddress)) {
      *error = "invalid value '" + options.hostIp + "' for --host-ip: expected a dotted-quad address";
      return false;
    }
    made.hostAddressGiven = true;
  }
  made.logSink = LogSink::Stderr;
  *config = made;
  return true;
}

bool StartLink(LinkSession* session, const LinkConfig& config, bool needsUdp, std::string* error) {
  session->Open(config);
  // The argument is the inverse of `needsUdp`: a command that needs UDP passes false here. Only
  // that listener decides, so trouble with the other port does not stop the command.
  if (LinkSession::Listening(!needsUdp)) return true;
  const uint16_t port = needsUdp ? config.hostUdpPort : config.hostTcpPort;
  *error = std::string("cannot listen for answers on ") + (needsUdp ? "UDP" : "TCP") + " port " +
           std::to_string(port) + " (is another program using it? see --listen-" +
           (needsUdp ? "udp" : "tcp") + "-port)";
  session->Close();
  return false;
}

}  // namespace zentrel::cli
