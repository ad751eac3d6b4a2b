// The setup pages' controls in Qt's terms: what a control's text stands for
// on the device and back.  The tables, encodings and words themselves are
// the device layer's (devices/value_tables.h, devices/wire_text.h); these
// only carry them across QString.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "devices/value_tables.h"
#include "devices/wire_text.h"

namespace zentrel {

inline constexpr int kMacAddressSize = 6;
inline constexpr int kBaudrateItemCount = static_cast<int>(kBaudrates.size());

// The six bytes a MAC field's text stands for: two hexadecimal digits per
// byte, first pair first; missing or non-hexadecimal characters count as 0.
void EncodeMacAddress(const QString& text, uint8_t macAddress[kMacAddressSize]);
// "%02X%02X%02X%02X%02X%02X"
QString MacFieldText(const uint8_t macAddress[kMacAddressSize]);

// The 32-byte wire form of a typed name: its UTF-8 bytes, zero-padded, cut
// to 32 bytes without splitting a character.
void EncodeDeviceName(const QString& text, uint8_t deviceName[32]);
// A 32-byte text field as shown: up to the first zero byte, or all 32
// bytes, with control characters shown as their pictures.
QString DecodeTextField(const uint8_t field[32]);

// A typed number: its leading decimal digits (none gives 0), low 16 bits.
uint16_t LeadingDecimal16(const QString& text);

// "%u.%u.%u.%u"
QString FormatAddress(const uint8_t address[4]);

// UART baud rate list: "115200" ... "2400".
QString BaudrateItemText(int index);
// The items of a list table.
template <size_t N>
QStringList ListItems(const std::array<const char*, N>& items) {
  QStringList texts;
  for (const char* item : items) texts << QString::fromLatin1(item);
  return texts;
}

}  // namespace zentrel
