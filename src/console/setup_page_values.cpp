#include "console/setup_page_values.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstring>

namespace zentrel {

namespace {

constexpr std::array<uint32_t, kBaudrateItemCount> kBaudrates = {115200, 57600, 38400, 28800,
                                                                 19200,  9600,  4800,  2400};

// The text's UTF-8 bytes in a zeroed buffer of the size the encoders work
// with; whatever does not fit is dropped.
std::array<uint8_t, kEncodeBufferSize> Utf8Buffer(const QString& text) {
  std::array<uint8_t, kEncodeBufferSize> pBuffer{};
  const QByteArray utf8 = text.toUtf8();
  const size_t count = std::min<size_t>(static_cast<size_t>(utf8.size()), pBuffer.size());
  std::memcpy(pBuffer.data(), utf8.constData(), count);
  return pBuffer;
}

}  // namespace

int HexDigitValue(char16_t character) {
  if (character >= u'0' && character <= u'9') return character - u'0';
  if (character >= u'A' && character <= u'F') return character - u'A' + 10;
  if (character >= u'a' && character <= u'f') return character - u'a' + 10;
  return 0;
}

void EncodeMacAddress(const QString& text, uint8_t macAddress[kMacAddressSize]) {
  const auto pBuffer = Utf8Buffer(text);
  for (int k = 0; k < kMacAddressSize; ++k) {
    macAddress[k] = static_cast<uint8_t>(HexDigitValue(pBuffer[2 * k]) * 16 +
                                         HexDigitValue(pBuffer[2 * k + 1]));
  }
}

QString FormatMacAddress(const uint8_t macAddress[kMacAddressSize]) {
  return QString::asprintf("%02X%02X%02X%02X%02X%02X", macAddress[0], macAddress[1],
                           macAddress[2], macAddress[3], macAddress[4], macAddress[5]);
}

void EncodeDeviceName(const QString& text, uint8_t deviceName[32]) {
  const auto pBuffer = Utf8Buffer(text);
  int count = 0;
  while (count < 32 && pBuffer[count] != 0) ++count;
  // A name cut inside a multi-byte character would end in a byte sequence
  // that no device or peer can show; drop the partial character instead.
  if (count == 32 && (pBuffer[32] & 0xC0) == 0x80) {
    while (count > 0 && (pBuffer[count] & 0xC0) == 0x80) --count;
  }
  std::memset(deviceName, 0, 32);
  std::memcpy(deviceName, pBuffer.data(), static_cast<size_t>(count));
}

QString DecodeTextField(const uint8_t field[32]) {
  const char* text = reinterpret_cast<const char*>(field);
  return QString::fromLocal8Bit(text, static_cast<qsizetype>(strnlen(text, 32)));
}

uint16_t LeadingDecimal16(const QString& text) {
  uint32_t value = 0;
  for (const QChar character : text) {
    if (character < u'0' || character > u'9') break;
    value = value * 10 + static_cast<uint32_t>(character.unicode() - u'0');
  }
  return static_cast<uint16_t>(value & 0xFFFF);
}

QString FormatAddress(const uint8_t address[4]) {
  return QString::asprintf("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

QString BaudrateItemText(int index) {
  return QString::number(kBaudrates.at(static_cast<size_t>(index)));
}

uint32_t BaudrateForIndex(int index) {
  if (index >= 1 && index < kBaudrateItemCount) return kBaudrates[static_cast<size_t>(index)];
  return kBaudrates[0];
}

int IndexForBaudrate(int baudrate) {
  for (int i = 0; i < kBaudrateItemCount; ++i) {
    if (static_cast<int64_t>(kBaudrates[static_cast<size_t>(i)]) == baudrate) return i;
  }
  return 0;
}

int StreamOutputPathForIndex(int index) { return index >= 1 && index <= 3 ? index : 0; }

int IndexForStreamOutputPath(int path) { return path >= 1 && path <= 3 ? path : 0; }

int FhdDownscaleForIndex(int index) { return index; }

int IndexForFhdDownscale(int outputClass) {
  return outputClass == 1 || outputClass == 2 ? outputClass : 0;
}

int HdDownscaleForIndex(int index) { return index + 1; }

int IndexForHdDownscale(int outputClass) { return outputClass == 2 ? 1 : 0; }

int ScreenModeForIndex(int index) { return index == 1 ? 0 : 1; }

int IndexForScreenMode(int screenMode) { return screenMode == 0 ? 1 : 0; }

int OsdModeForIndex(int index) { return index == 1 || index == 2 ? index : 0; }

int IndexForOsdMode(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

}  // namespace zentrel
