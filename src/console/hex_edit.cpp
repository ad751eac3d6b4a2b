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
  switch (event->key()) {
    // Keys that edit or move rather than type, whatever text a platform
    // attaches to them (some report "\x7f" for Delete).
    case Qt::Key_Delete:
    // Keys the surrounding dialog acts on; an edit inserts nothing for them.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      QLineEdit::keyPressEvent(event);
      return;
    default:
      break;
  }
  if (event->text().isEmpty() || IsAccepted(event->text())) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // Dropped without a sound.
  event->accept();
}
