// The device's byte forms of names, versions, MAC addresses and numbers, and
// the texts people type and read for them.  Every parser either fills its
// output and returns true, or leaves it alone and returns false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/settings_record.h"

namespace zentrel {

// The setup pages encode typed text into a zeroed buffer of this size.
inline constexpr int kEncodeBufferSize = 64;

// --- What the setup pages send for typed text (lenient, as the pages are).

// 0 to 15 for "0"-"9", "A"-"F", "a"-"f"; 0 for anything else.
int HexDigitValue(char32_t character);
// The six bytes a MAC field's text stands for: two hexadecimal digits per
// byte, first pair first; missing or non-hexadecimal characters count as 0.
MacAddress MacFromTypedText(std::string_view utf8);
// The 32-byte wire form of a typed name: its UTF-8 bytes, zero-padded, cut
// to 32 bytes without splitting a character.
TextField NameFromTypedText(std::string_view utf8);
// A typed number: its leading decimal digits (none gives 0), low 16 bits.
uint16_t LeadingDecimal16(std::string_view text);

// --- What the client accepts (strict: anything unclear is refused).

// 12 hexadecimal digits, either run together or as six pairs joined by one
// kind of separator, ':' or '-'.
bool ParseMacAddress(std::string_view text, uint8_t mac[6]);
// Decimal digits only, within [minimum, maximum].
bool ParseBoundedInt(std::string_view text, long minimum, long maximum, long* value);
// Decimal digits only, 0 to 65535.
bool ParseUnsigned16(std::string_view text, uint16_t* value);
// One of the eight rates the devices offer.
bool ParseBaudrate(std::string_view text, uint32_t* baudrate);
// Valid UTF-8 of at most 32 bytes without control characters, zero-padded
// into the 32-byte field.  A control character in a name would reach every
// terminal and log that prints it.
bool ParseDeviceName(std::string_view text, TextField* name);
bool IsValidUtf8(std::string_view text);
// C0 controls, DEL and the C1 controls U+0080 to U+009F.
bool HasControlCharacters(std::string_view utf8);

// --- Reading what a device holds.

// "%02X%02X%02X%02X%02X%02X"
std::string FormatMacAddress(const uint8_t mac[6]);
inline std::string FormatMacAddress(const MacAddress& mac) { return FormatMacAddress(mac.data()); }
// Upper-case hexadecimal pairs of the bytes, run together.
std::string HexText(const uint8_t* bytes, int count);
// A fixed text field's bytes up to the first zero byte, or all of them.
std::string TextFieldBytes(const uint8_t* field, int size = kTextFieldBytes);
inline std::string TextFieldBytes(const TextField& field) {
  return TextFieldBytes(field.data(), static_cast<int>(field.size()));
}
// What any front end shows of a name or version: the field's bytes as UTF-8,
// with every control character and every byte that is not UTF-8 written as
// a visible escape ("\x1B"), so that no device can move a cursor, clear a
// screen or start a line of its own in what a person reads.
std::string ShownText(const uint8_t* field, int size = kTextFieldBytes);
inline std::string ShownText(const TextField& field) {
  return ShownText(field.data(), static_cast<int>(field.size()));
}
// The same text as characters, for windows: each control character as its
// picture (U+241B for ESC, U+240A for a line feed, U+2421 for DEL), a C1
// control and each byte that is not UTF-8 as U+FFFD.  One character per
// byte that stands alone, so nothing a device stores can start a new line
// or hide what follows.
std::u32string ShownCharacters(const uint8_t* field, int size = kTextFieldBytes);
// The same escaping for any text that came from outside.
std::string EscapeControlText(std::string_view bytes);

}  // namespace zentrel
