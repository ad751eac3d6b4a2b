// IPv4 addresses as people type and read them, for the options and values
// that name a device, a host or a broadcast address, and for every display of
// one (the desktop program, the client, the simulator).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel {

// Four bytes, first octet first, as the wire and the device records hold it.
using Ipv4Address = std::array<uint8_t, 4>;

// Four decimal numbers 0 to 255 of at most three digits, separated by dots,
// nothing else (no signs, blanks, hexadecimal or shortened forms).  Fills
// `address` and returns true, or leaves it alone and returns false.
bool ParseDottedQuad(std::string_view text, uint8_t address[4]);
bool ParseDottedQuad(std::string_view text, Ipv4Address* address);

// "%u.%u.%u.%u"
std::string FormatDottedQuad(const uint8_t address[4]);
inline std::string FormatDottedQuad(const Ipv4Address& address) {
  return FormatDottedQuad(address.data());
}

}  // namespace zentrel
