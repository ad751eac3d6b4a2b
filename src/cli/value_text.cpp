#include "cli/value_text.h"

#include <cstdio>
#include <cstring>

namespace zentrel::cli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseBoundedInt(std::string_view text, long minimum, long maximum, long* value) {
  // Digits only: a sign, blanks or a trailing unit would otherwise slip
  // through strtol and send something the installer did not type.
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

bool ParseMacAddress(std::string_view text, uint8_t mac[6]) {
  std::string digits;
  if (text.size() == 12) {
    digits = text;
  } else if (text.size() == 17) {
    const char separator = text[2];
    if (separator != ':' && separator != '-') return false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i % 3 == 2) {
        if (text[i] != separator) return false;
      } else {
        digits += text[i];
      }
    }
  } else {
    return false;
  }
  uint8_t parsed[6];
  for (int k = 0; k < 6; ++k) {
    const int high = HexValue(digits[2 * k]);
    const int low = HexValue(digits[2 * k + 1]);
    if (high < 0 || low < 0) return false;
    parsed[k] = static_cast<uint8_t>(high * 16 + low);
  }
  std::memcpy(mac, parsed, 6);
  return true;
}

bool ParseBaudrate(std::string_view text, uint32_t* baudrate) {
  long parsed = 0;
  if (!ParseBoundedInt(text, 0, 1000000000, &parsed)) return false;
  for (uint32_t rate : kBaudrates) {
    if (rate == static_cast<uint32_t>(parsed)) {
      *baudrate = rate;
      return true;
    }
  }
  return false;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int follow = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(follow) >= text.size()) return false;  // cut short
    for (int k = 1; k <= follow; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points beyond U+10FFFF.
    if ((follow == 2 && point < 0x800) || (follow == 3 && point < 0x10000) ||
        (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
      return false;
    }
    i += static_cast<size_t>(follow) + 1;
  }
  return true;
}

bool ParseDeviceName(std::string_view text, uint8_t name[32]) {
  if (text.size() > 32 || !IsValidUtf8(text)) return false;
  std::memset(name, 0, 32);
  std::memcpy(name, text.data(), text.size());
  return true;
}

std::string FormatAddress(const uint8_t address[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  return text;
}

std::string FormatMacAddress(const uint8_t mac[6]) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string FixedFieldText(const uint8_t* field, int size) {
  int length = 0;
  while (length < size && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(length));
}

std::string HexText(const uint8_t* bytes, int count) {
  std::string text;
  char pair[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace zentrel::cli
