// The link for the commands that scan and then talk to what they found:
// both listeners must be open.
#pragma once

#include <string>

#include "devices/link_session.h"
#include "link/link_config.h"

namespace zentrel::app {

// False (with the reason, the link closed again) when either listener could
// not be opened.
bool StartScanAndCommandLink(LinkSession* session, const LinkConfig& config, std::string* error);

}  // namespace zentrel::app
