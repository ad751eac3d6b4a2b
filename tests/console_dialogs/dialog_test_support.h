// Helpers shared by the upgrade dialog tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "console/control_ids.h"
#include "console/upgrade_dialog.h"

namespace zentrel::test {

// Stands in for the file-open dialog: hands out the queued answers (an
// empty one is a cancel) and remembers the filters it was shown.
struct ScriptedChooser {
  QStringList answers;
  QStringList filtersSeen;
  FileChooser Chooser() {
    return [this](QWidget*, const QString& filter) {
      filtersSeen << filter;
      return answers.isEmpty() ? QString() : answers.takeFirst();
    };
  }
};

template <class T>
T* Control(QWidget* dialog, int id) {
  T* control = FindControl<T>(dialog, id);
  if (control == nullptr) qWarning("control %d missing", id);
  return control;
}

inline QList<QMessageBox*> OpenBoxes(QWidget* dialog) {
  QList<QMessageBox*> open;
  for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
    if (box->isVisible()) open << box;
  }
  return open;
}

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
inline QByteArray FirmwareImage(int size, int seed) {
  QByteArray image(size, '\0');
  for (int i = 0; i < size; ++i)
    image[i] = static_cast<char>((i * 31 + i / 8192 * 7 + seed) & 0xFF);
  return image;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The texts in order with runs of the same text shown once.
inline QStringList WithoutRepeats(const QStringList& texts) {
  QStringList out;
  for (const QString& text : texts) {
    if (out.isEmpty() || out.last() != text) out << text;
  }
  return out;
}

}  // namespace zentrel::test
