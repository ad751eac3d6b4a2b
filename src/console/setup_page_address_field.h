// An IPv4 address entry: four octet boxes separated by dots.  An empty box
// counts as 0, as in the common address control the devices' tools use.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace zentrel {

class AddressField : public QWidget {
  Q_OBJECT
 public:
  explicit AddressField(QWidget* parent = nullptr);

  void SetAddress(const uint8_t address[4]);
  void GetAddress(uint8_t address[4]) const;
  // "%u.%u.%u.%u" of GetAddress.
  QString Text() const;
  QLineEdit* Octet(int index) const { return octets_[static_cast<size_t>(index)]; }

 private:
  std::array<QLineEdit*, 4> octets_{};
};

}  // namespace zentrel
