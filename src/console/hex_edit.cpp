#include "console/hex_edit.h"

#include <QKeyEvent>

CHexEdit::CHexEdit(QWidget* parent) : QLineEdit(parent) {
  // An input method would hand composed text past keyPressEvent, and a
  // field of hexadecimal digits has no use for one.
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

CHexEdit::~CHexEdit() = default;

bool CHexEdit::IsAccepted(const QString& typed) {
  if (typed.isEmpty()) return false;
  for (QChar character : typed) {
    bool found = false;
    for (const char* mask = Mask; *mask != '\0'; ++mask) {
      if (character == QLatin1Char(*mask)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void CHexEdit::keyPressEvent(QKeyEvent* event) {
  // Some platforms report a character ("\x7f") for Delete; it is still an
  // editing key, like the arrows, Home and End, which carry no text at all.
  const bool producesCharacter = !event->text().isEmpty() && event->key() != Qt::Key_Delete;
  if (!producesCharacter || IsAccepted(event->text())) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // Dropped without a sound.  Left unhandled so that Enter and Esc still
  // reach the dialog, as they would if the field never saw them.
  event->ignore();
}
