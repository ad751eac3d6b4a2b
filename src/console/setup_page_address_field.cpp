#include "console/setup_page_address_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "console/setup_page_values.h"

namespace zentrel {

AddressField::AddressField(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // Up to three digits; an octet above 255 is refused, with a message, when
  // the page sends it (dropping a typed digit silently turned 999 into 99).
  const QRegularExpression octetPattern(QStringLiteral("[0-9]{0,3}"));
  for (size_t i = 0; i < octets_.size(); ++i) {
    if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
    auto* octet = new QLineEdit(this);
    octet->setMaxLength(3);
    octet->setAlignment(Qt::AlignCenter);
    octet->setValidator(new QRegularExpressionValidator(octetPattern, octet));
    octet->setFixedWidth(octet->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
    octet->setText(QStringLiteral("0"));
    octets_[i] = octet;
    layout->addWidget(octet);
  }
  layout->addStretch(1);
}

void AddressField::SetAddress(const uint8_t address[4]) {
  for (size_t i = 0; i < octets_.size(); ++i) octets_[i]->setText(QString::number(address[i]));
}

void AddressField::GetAddress(uint8_t address[4]) const {
  for (size_t i = 0; i < octets_.size(); ++i) {
    const int value = octets_[i]->text().toInt();  // empty or damaged text gives 0
    address[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
}

QString AddressField::Text() const {
  uint8_t address[4];
  GetAddress(address);
  return FormatAddress(address);
}

}  // namespace zentrel
