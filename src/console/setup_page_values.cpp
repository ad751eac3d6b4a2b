/*
 * Typed text goes to the device layer as UTF-8 bytes and comes back as a standard string turned
 * into a QString; no state is kept between calls.
 */
#include "console/setup_page_values.h"

#include <QByteArray>
#include <cstring>

#include "link/address_text.h"

namespace zentrel {

void EncodeMacAddress(const QString& text, uint8_t macAddress[kMacAddressSize]) {
  // A named variable, because the view below borrows its bytes and would dangle on a temporary.
  const QByteArray utf8 = text.toUtf8();
  const MacAddress mac =
      MacFromTypedText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  std::memcpy(macAddress, mac.data(), mac.size());
}

QString MacFieldText(const uint8_t macAddress[kMacAddressSize]) {
  return QString::fromStdString(FormatMacAddress(MacAddress{
      macAddress[0], macAddress[1], macAddress[2], macAddress[3], macAddress[4], macAddress[5]}));
}

void EncodeDeviceName(const QString& text, uint8_t deviceName[32]) {
  const QByteArray utf8 = text.toUtf8();
  const TextField name =
      NameFromTypedText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  // The array parameter is a plain pointer, so the caller must provide room for the whole
  // TextField.
  std::memcpy(deviceName, name.data(), name.size());
}

QString DecodeTextField(const uint8_t field[32]) {
  return QString::fromStdU32String(ShownCharacters(field, kTextFieldBytes));
}

uint16_t LeadingDecimal16(const QString& text) {
  // Only ASCII digits count, so the UTF-8 bytes decide the same as the text.
  const QByteArray utf8 = text.toUtf8();
  return zentrel::LeadingDecimal16(
      std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString FormatAddress(const uint8_t address[4]) {
  return QString::fromStdString(FormatDottedQuad(address));
}

QString BaudrateItemText(int index) {
  // at() throws for an index outside the table; -1, a combo box's index without a selection,
  // becomes a huge size_t and throws too.
  return QString::number(kBaudrates.at(static_cast<size_t>(index)));
}

}  // namespace zentrel
