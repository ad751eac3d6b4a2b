// IPv4 addresses as people type them, for the options and values that name a
// device, a host or a broadcast address.
#pragma once

#include <cstdint>
#include <string_view>

namespace zentrel {

// Four decimal numbers 0 to 255 of at most three digits, separated by dots,
// nothing else (no signs, blanks, hexadecimal or shortened forms).  Fills
// `address` and returns true, or leaves it alone and returns false.
bool ParseDottedQuad(std::string_view text, uint8_t address[4]);

}  // namespace zentrel
