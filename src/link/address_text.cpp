/*
 * Converts between dotted text and four address bytes, cutting the text at its dots, checking each
 * piece on its own and handing bytes out only once all four have passed.
 */
#include "link/address_text.h"

#include <cstdio>
#include <cstring>

namespace zentrel {

namespace {

bool ParseOctet(std::string_view text, uint8_t* octet) {
  // Three digits at most keep value within 999, so it cannot overflow. Leading zeros pass and stay
  // decimal: "010" gives 10.
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return false;
  *octet = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

bool ParseDottedQuad(std::string_view text, uint8_t address[4]) {
  uint8_t parsed[4];
  size_t start = 0;
  for (int octet = 0; octet < 4; ++octet) {
    size_t end = text.find('.', start);
    // The last piece must run to the end of the text, so "1.2.3.4." fails here on its fourth dot.
    if (octet == 3) {
      if (end != std::string_view::npos) return false;
      end = text.size();
    } else if (end == std::string_view::npos) {
      return false;
    }
    if (!ParseOctet(text.substr(start, end - start), &parsed[octet])) return false;
    start = end + 1;
  }
  std::memcpy(address, parsed, 4);
  return true;
}

bool ParseDottedQuad(std::string_view text, Ipv4Address* address) {
  return ParseDottedQuad(text, address->data());
}

std::string FormatDottedQuad(const uint8_t address[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{address[0]}, unsigned{address[1]},
                unsigned{address[2]}, unsigned{address[3]});
  return text;
}

}  // namespace zentrel
