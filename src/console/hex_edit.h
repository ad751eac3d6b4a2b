// Single-line edit that lets the operator type only hexadecimal digits (the
// MAC address fields of the setup pages).
#pragma once

#include <QLineEdit>

class QKeyEvent;

class CHexEdit : public QLineEdit {
  Q_OBJECT
 public:
  // The characters that may be typed in.
  static constexpr char Mask[] = "0123456789AaBbCcDdEeFf";

  explicit CHexEdit(QWidget* parent = nullptr);
  ~CHexEdit() override;

  // True when every character of a typed text is one of Mask.
  static bool IsAccepted(const QString& typed);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
