// Reading the values an installer types and writing the values a device
// holds, in the forms the command line uses.  Every parser either fills its
// output and returns true, or leaves it alone and returns false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/address_text.h"

namespace zentrel::cli {

// Addresses are read as everywhere else in the tool.
using zentrel::ParseDottedQuad;
// 12 hexadecimal digits, either run together or as six pairs joined by one
// kind of separator, ':' or '-'.
bool ParseMacAddress(std::string_view text, uint8_t mac[6]);
// Decimal digits only, 0 to 65535.
bool ParseUnsigned16(std::string_view text, uint16_t* value);
// Decimal digits only, within [minimum, maximum].
bool ParseBoundedInt(std::string_view text, long minimum, long maximum, long* value);
// One of the eight rates the devices offer.
bool ParseBaudrate(std::string_view text, uint32_t* baudrate);
// Valid UTF-8 of at most 32 bytes, zero-padded into the 32-byte field.
bool ParseDeviceName(std::string_view text, uint8_t name[32]);
bool IsValidUtf8(std::string_view text);

// The rates in the order the setup pages list them.
inline constexpr uint32_t kBaudrates[8] = {115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400};

std::string FormatAddress(const uint8_t address[4]);
std::string FormatMacAddress(const uint8_t mac[6]);
// A fixed 32-byte text field up to its first zero byte, or all 32 bytes.
std::string FixedFieldText(const uint8_t* field, int size = 32);
std::string HexText(const uint8_t* bytes, int count);

}  // namespace zentrel::cli
