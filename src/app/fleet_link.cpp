/*
 * Opens the link with UDP required, then requires TCP as well, closing the link if that listener
 * is missing.
 */
#include "app/fleet_link.h"

#include "app/link_options.h"

namespace zentrel::app {

bool StartScanAndCommandLink(LinkSession* session, const LinkConfig& config, std::string* error) {
  if (!StartLink(session, config, true, error)) return false;
  // True asks about TCP; StartLink has already checked UDP.
  if (LinkSession::Listening(true)) return true;
  *error = "cannot listen for answers on TCP port " + std::to_string(config.hostTcpPort) +
           " (is another program using it? see --listen-tcp-port)";
  session->Close();
  return false;
}

}  // namespace zentrel::app
