// Conversions between what the setup pages' controls hold and what the
// devices store: list positions and their values, typed numbers, MAC and
// name texts, addresses.
#pragma once

#include <QString>
#include <cstdint>

namespace zentrel {

inline constexpr int kEncodeBufferSize = 64;
inline constexpr int kMacAddressSize = 6;

// 0 to 15 for "0"-"9", "A"-"F", "a"-"f"; 0 for anything else.
int HexDigitValue(char16_t character);

// The six bytes a MAC field's text stands for: two hexadecimal digits per
// byte, first pair first; missing or non-hexadecimal characters count as 0.
void EncodeMacAddress(const QString& text, uint8_t macAddress[kMacAddressSize]);
// "%02X%02X%02X%02X%02X%02X"
QString FormatMacAddress(const uint8_t macAddress[kMacAddressSize]);

// The 32-byte wire form of a typed name: its UTF-8 bytes, zero-padded, cut
// to 32 bytes without splitting a character.
void EncodeDeviceName(const QString& text, uint8_t deviceName[32]);
// A 32-byte text field as shown: up to the first zero byte, or all 32 bytes.
QString DecodeTextField(const uint8_t field[32]);

// A typed number: its leading decimal digits (none gives 0), low 16 bits.
uint16_t LeadingDecimal16(const QString& text);

// "%u.%u.%u.%u"
QString FormatAddress(const uint8_t address[4]);

// UART baud rate list: "115200" ... "2400".
inline constexpr int kBaudrateItemCount = 8;
QString BaudrateItemText(int index);
uint32_t BaudrateForIndex(int index);
int IndexForBaudrate(int baudrate);

// Stream output path list: position = value, 0 to 3.
int StreamOutputPathForIndex(int index);
int IndexForStreamOutputPath(int path);

// Full HD downscale list: position = output class 0 to 2.
int FhdDownscaleForIndex(int index);
int IndexForFhdDownscale(int outputClass);
// HD downscale list: output class = position + 1.
int HdDownscaleForIndex(int index);
int IndexForHdDownscale(int outputClass);

// Screen mode list: 0 "Screen On", 1 "Screen Off".
int ScreenModeForIndex(int index);
int IndexForScreenMode(int screenMode);

// On-screen information list: position = mode, 0 to 2.
int OsdModeForIndex(int index);
int IndexForOsdMode(int mode);

}  // namespace zentrel
