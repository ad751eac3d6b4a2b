// The question before a restore of saved settings: how many devices differ
// and how many settings will be written, and a table of exactly those
// settings (device, setting, on the device now, in the file).  Devices that
// already match are counted, not listed; devices that cannot be restored
// are named with the reason.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QLabel;
class QTableWidget;

namespace zentrel {

struct RestorePreview {
  struct Row {
    QString device;  // "RX-01 (127.0.1.3)"
    QString setting;
    QString onDevice;
    QString inFile;
  };
  std::vector<Row> rows;  // only settings that differ
  int differing = 0;      // devices with at least one row
  int matching = 0;       // devices found, read, and equal to the file
  QStringList problems;   // "RX-07 (127.0.1.11): why it is left alone"

  // "2 of 12 devices differ from the file: 3 settings will be written."
  QString Question() const;
  // "Nothing to restore: the 12 devices found match the file."
  QString NothingText() const;
};

class RestoreConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  explicit RestoreConfirmDialog(const RestorePreview& preview, QWidget* parent = nullptr);

  QString QuestionText() const;
  QTableWidget* Table() const { return table_; }

 private:
  QLabel* question_;
  QTableWidget* table_;
};

}  // namespace zentrel
