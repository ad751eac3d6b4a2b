// "A.B.C.D:PORT", as --http and --control take where to listen.
#pragma once

#include <cstdint>
#include <string>

namespace zentrel::server {

// False when the text is not an IPv4 address, a colon and a port number.
bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);

}  // namespace zentrel::server
