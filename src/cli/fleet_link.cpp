/*
 * Starts the link and confirms that it is listening before reporting success; if it is not, the
 * link is stopped again and the port named.
 */
#include "cli/fleet_link.h"

#include "cli/link_options.h"
#include "link/transport.h"

namespace zentrel::cli {

bool StartScanAndCommandLink(const LinkConfig& config, std::string* error) {
  if (!StartLink(config, true, error)) return false;
  if (LinkListening(1)) return true;
  *error = "cannot listen for answers on TCP port " + std::to_string(config.hostTcpPort) +
           " (is another program using it? see --listen-tcp-port)";
  StopLink();
  return false;
}

}  // namespace zentrel::cli
