// The values an installer types and the values a device holds, in the forms
// the command line uses: the device layer's parsers and formatters
// (devices/wire_text.h, link/address_text.h) under the client's names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel::cli {

using zentrel::FormatMacAddress;
using zentrel::HexText;
using zentrel::IsValidUtf8;
using zentrel::kBaudrates;
using zentrel::ParseBaudrate;
using zentrel::ParseBoundedInt;
using zentrel::ParseDottedQuad;
using zentrel::ParseMacAddress;
using zentrel::ParseUnsigned16;

// Valid UTF-8 of at most 32 bytes without control characters, zero-padded
// into the 32-byte field; false leaves the field alone.
bool ParseDeviceName(std::string_view text, uint8_t name[32]);

// "%u.%u.%u.%u"
inline std::string FormatAddress(const uint8_t address[4]) { return FormatDottedQuad(address); }
// A fixed text field's bytes up to its first zero byte, or all of them.
inline std::string FixedFieldText(const uint8_t* field, int size = 32) {
  return TextFieldBytes(field, size);
}

}  // namespace zentrel::cli
