/*
 * Converts between typed or displayed text and the bytes a device stores. The lenient converters
 * go through a zeroed buffer, so short input reads as zero bytes and they always give a result;
 * the strict parsers check everything first and write their output last. UTF-8 checking, control
 * character detection and both display forms walk the text with one shared sequence decoder, so
 * they agree on what counts as a character. The display functions first cut a field at its first
 * zero byte, then replace whatever could disturb a screen. No state is kept between calls.
 */
#include "devices/wire_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "devices/value_tables.h"

namespace zentrel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a bad character, so that ParseMacAddress can refuse it; HexDigitValue gives 0,
// which cannot be told from the digit "0".
int StrictHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text's bytes in a zeroed buffer of the size the pages' encoders work
// with; whatever does not fit is dropped.
std::array<uint8_t, kEncodeBufferSize> EncodeBuffer(std::string_view utf8) {
  std::array<uint8_t, kEncodeBufferSize> pBuffer{};
  const size_t count = std::min(utf8.size(), pBuffer.size());
  std::memcpy(pBuffer.data(), utf8.data(), count);
  return pBuffer;
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point;
// 0 when the bytes there are not one.
size_t Utf8SequenceAt(std::string_view text, size_t i, uint32_t* point) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t follow = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    *point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    value = lead & 0x07;
  } else {
    // Reached by a lone continuation byte (0x80 to 0xBF), by 0xC0 and 0xC1, which could only start
    // overlong forms, and by 0xF5 and above, which would pass U+10FFFF.
    return 0;
  }
  // Checked before the loop, so that text[i + k] stays inside the view, which need not end in a
  // zero byte.
  if (i + follow >= text.size()) return 0;  // cut short
  for (size_t k = 1; k <= follow; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, the
    // euro sign.
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and points beyond U+10FFFF.
  if ((follow == 2 && value < 0x800) || (follow == 3 && value < 0x10000) ||
      (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return 0;
  }
  *point = value;
  return follow + 1;
}

bool IsControl(uint32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

void AppendEscape(unsigned char byte, std::string* text) {
  // Backslash, "x", two digits and the closing zero: exactly five characters.
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  *text += escape;
}

}  // namespace

int HexDigitValue(char32_t character) {
  if (character >= U'0' && character <= U'9') return static_cast<int>(character - U'0');
  if (character >= U'A' && character <= U'F') return static_cast<int>(character - U'A' + 10);
  if (character >= U'a' && character <= U'f') return static_cast<int>(character - U'a' + 10);
  return 0;
}

MacAddress MacFromTypedText(std::string_view utf8) {
  const auto pBuffer = EncodeBuffer(utf8);
  MacAddress newMacAddress{};
  for (size_t k = 0; k < newMacAddress.size(); ++k) {
    // Pairs are taken by position and separators are not skipped: "AA:BB" gives AA from "AA", 0B
    // from ":B" and B0 from "B" with the zero after it.
    newMacAddress[k] = static_cast<uint8_t>(HexDigitValue(pBuffer[2 * k]) * 16 +
                                            HexDigitValue(pBuffer[2 * k + 1]));
  }
  return newMacAddress;
}

// Example: 31 ASCII letters and a two-byte character (C3 A9) fill bytes 0 to 32. The count stops
// at 32 and byte 32 is a continuation, so it steps back to 31, where C3 stands, and the whole
// character is left out. Byte 32 can be read because the buffer is larger than the field.
TextField NameFromTypedText(std::string_view utf8) {
  const auto pBuffer = EncodeBuffer(utf8);
  constexpr int kName = kTextFieldBytes;
  int count = 0;
  while (count < kName && pBuffer[count] != 0) ++count;
  // A name cut inside a multi-byte character would end in a byte sequence
  // that no device or peer can show; drop the partial character instead.
  if (count == kName && (pBuffer[kName] & 0xC0) == 0x80) {
    while (count > 0 && (pBuffer[count] & 0xC0) == 0x80) --count;
  }
  TextField newDeviceName{};
  std::memcpy(newDeviceName.data(), pBuffer.data(), static_cast<size_t>(count));
  return newDeviceName;
}

uint16_t LeadingDecimal16(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    // Masking at each digit keeps a long run of digits from overflowing. The low 16 bits of the
    // result depend only on the low 16 bits of the previous value, so nothing needed is lost:
    // "70000" ends as 4464.
    value = (value * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFF;  // low bits suffice
  }
  return static_cast<uint16_t>(value & 0xFFFF);
}

// The length limit counts leading zeros too, so eleven digits are refused even when their value is
// in range.
bool ParseBoundedInt(std::string_view text, long minimum, long maximum, long* value) {
  // Digits only: a sign, blanks or a trailing unit would otherwise slip
  // through and send something the installer did not type.
  if (text.empty() || text.size() > 10) return false;
  long result = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    result = result * 10 + (c - '0');
  }
  if (result < minimum || result > maximum) return false;
  *value = result;
  return true;
}

bool ParseUnsigned16(std::string_view text, uint16_t* value) {
  long parsed = 0;
  if (!ParseBoundedInt(text, 0, 65535, &parsed)) return false;
  *value = static_cast<uint16_t>(parsed);
  return true;
}

bool ParseBaudrate(std::string_view text, uint32_t* baudrate) {
  long parsed = 0;
  // The upper bound fits in 32 bits, so the cast below cannot wrap a huge number onto a listed
  // rate.
  if (!ParseBoundedInt(text, 0, 1000000000, &parsed)) return false;
  for (uint32_t rate : kBaudrates) {
    if (rate == static_cast<uint32_t>(parsed)) {
      *baudrate = rate;
      return true;
    }
  }
  return false;
}

bool ParseMacAddress(std::string_view text, uint8_t mac[6]) {
  std::string digits;
  if (text.size() == 12) {
    digits = text;
  } else if (text.size() == 17) {
    const char separator = text[2];
    if (separator != ':' && separator != '-') return false;
    for (size_t i = 0; i < text.size(); ++i) {
      // Separators stand at 2, 5, 8, 11 and 14; the other twelve characters are the digits. Mixed
      // separators are refused.
      if (i % 3 == 2) {
        if (text[i] != separator) return false;
      } else {
        digits += text[i];
      }
    }
  } else {
    return false;
  }
  // Collected locally first, so a bad digit in a late pair leaves `mac` unchanged.
  uint8_t parsed[6];
  for (int k = 0; k < 6; ++k) {
    const int high = StrictHexValue(digits[2 * k]);
    const int low = StrictHexValue(digits[2 * k + 1]);
    if (high < 0 || low < 0) return false;
    parsed[k] = static_cast<uint8_t>(high * 16 + low);
  }
  std::memcpy(mac, parsed, 6);
  return true;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t length = Utf8SequenceAt(text, i, &point);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool HasControlCharacters(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    uint32_t point = 0;
    const size_t length = Utf8SequenceAt(utf8, i, &point);
    // Malformed bytes are stepped over, not reported; a caller that must refuse them calls
    // IsValidUtf8 as well, as ParseDeviceName does.
    if (length == 0) {
      ++i;
      continue;
    }
    if (IsControl(point)) return true;
    i += length;
  }
  return false;
}

bool ParseDeviceName(std::string_view text, TextField* name) {
  // A zero byte counts as a control character, so an accepted name cannot be cut short when
  // TextFieldBytes reads it back. A name of exactly 32 bytes fills the field with no zero after
  // it.
  if (text.size() > kTextFieldBytes || !IsValidUtf8(text) || HasControlCharacters(text)) {
    return false;
  }
  TextField field{};
  std::memcpy(field.data(), text.data(), text.size());
  *name = field;
  return true;
}

std::string FormatMacAddress(const uint8_t mac[6]) { return HexText(mac, 6); }

std::string HexText(const uint8_t* bytes, int count) {
  std::string text;
  char pair[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

// `size` bounds the search, since a full field has no closing zero.
std::string TextFieldBytes(const uint8_t* field, int size) {
  int length = 0;
  while (length < size && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(length));
}

std::string ShownText(const uint8_t* field, int size) {
  return EscapeControlText(TextFieldBytes(field, size));
}

std::u32string ShownCharacters(const uint8_t* field, int size) {
  const std::string bytes = TextFieldBytes(field, size);
  std::u32string shown;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t point = 0;
    const size_t length = Utf8SequenceAt(bytes, i, &point);
    if (length == 0) {
      // One mark per bad byte, then decoding resumes at the very next byte, so a broken sequence
      // does not swallow the valid text after it.
      shown += U'\uFFFD';
      ++i;
      continue;
    }
    if (point < 0x20) {
      // The control pictures start at U+2400 in code order, so ESC (0x1B) becomes U+241B. DEL does
      // not follow that offset and has its own case below.
      shown += static_cast<char32_t>(0x2400 + point);
    } else if (point == 0x7F) {
      shown += U'\u2421';
    } else if (IsControl(point)) {
      shown += U'\uFFFD';
    } else {
      shown += static_cast<char32_t>(point);
    }
    i += length;
  }
  return shown;
}

std::string EscapeControlText(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    uint32_t point = 0;
    const size_t length = Utf8SequenceAt(bytes, i, &point);
    if (length == 0) {
      // The raw byte is escaped, as no code point exists for it: a lone 0xFF becomes "\xFF".
      AppendEscape(static_cast<unsigned char>(bytes[i]), &shown);
      ++i;
      continue;
    }
    if (IsControl(point)) {
      // A C1 control is two bytes in UTF-8; each is shown.
      for (size_t k = 0; k < length; ++k)
        AppendEscape(static_cast<unsigned char>(bytes[i + k]), &shown);
    } else {
      shown.append(bytes.substr(i, length));
    }
    i += length;
  }
  return shown;
}

}  // namespace zentrel
