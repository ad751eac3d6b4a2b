/*
 * Splits the text at its last colon and checks both halves before writing either output.
 */
#include "server/net/listen_address.h"

#include "link/address_text.h"

namespace zentrel::server {

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  Ipv4Address address;
  if (colon == std::string::npos || !ParseDottedQuad(text.substr(0, colon), &address)) return false;
  const std::string digits = text.substr(colon + 1);
  // Five digits at most keep stol from overflowing: 99999 passes here and is refused below; 0 is
  // accepted.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long number = std::stol(digits);
  if (number > 65535) return false;
  *host = FormatDottedQuad(address);
  *port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace zentrel::server
