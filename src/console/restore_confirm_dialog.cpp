/*
 * Puts the outcome of comparing a settings file with the devices into words and into a question to
 * confirm. RestorePreview builds one text for when there are settings to write and another for
 * when there are none. The dialog's constructor copies what it needs from the preview into widgets
 * and keeps no reference to it, so the preview need not outlive that call. Nothing is sent to a
 * device here: the two buttons only end the dialog as accepted or rejected, and its user acts on
 * that.
 */
#include "console/restore_confirm_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zentrel {

namespace {

// Only exactly 1 is singular: 1 gives "1 device", 0 gives "0 devices".
QString Devices(int count) {
  return QStringLiteral("%1 device%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// Each arg() fills the lowest marker left, so the calls must keep the order of %1 to %5. With
// differing 1, matching 0 and one row it reads "1 of 1 device differs from the file: 1 setting
// will be written."
QString RestorePreview::Question() const {
  const int total = differing + matching;
  QString text = QStringLiteral("%1 of %2 differ%3 from the file: %4 setting%5 will be written.")
                     .arg(differing)
                     .arg(Devices(total))
                     .arg(differing == 1 ? QStringLiteral("s") : QString())
                     .arg(rows.size())
                     .arg(rows.size() == 1 ? QString() : QStringLiteral("s"));
  // Devices with a problem are not part of the total above, so they get a sentence of their own.
  if (!problems.isEmpty()) {
    text += QStringLiteral(" %1 in the file cannot be restored (below).")
                .arg(Devices(static_cast<int>(problems.size())));
  }
  return text;
}

// Reads neither differing nor rows, so it fits only a preview without rows. The verb takes its
// ending from matching: 1 gives "the 1 device found matches".
QString RestorePreview::NothingText() const {
  QString text = QStringLiteral("Nothing to restore: the %1 found match%2 the file.")
                     .arg(Devices(matching))
                     .arg(matching == 1 ? QStringLiteral("es") : QString());
  if (!problems.isEmpty()) {
    text += QStringLiteral("\n\nNot restored:\n") + problems.join(QLatin1Char('\n'));
  }
  return text;
}

RestoreConfirmDialog::RestoreConfirmDialog(const RestorePreview& preview, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Restore Settings"));
  question_ = new QLabel(
      preview.Question() + QStringLiteral("\nDHCP and the IP setup are left as they are."), this);
  question_->setWordWrap(true);

  table_ = new QTableWidget(static_cast<int>(preview.rows.size()), 4, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Device"), QStringLiteral("Setting"),
                                     QStringLiteral("On the device now"),
                                     QStringLiteral("In the file")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  for (size_t i = 0; i < preview.rows.size(); ++i) {
    const RestorePreview::Row& row = preview.rows[i];
    const int r = static_cast<int>(i);
    // The device is named on its first setting only, so that each device's
    // settings read as one group.
    const bool first = i == 0 || preview.rows[i - 1].device != row.device;
    // Only the row before is compared, so a device's rows must be adjacent: A, A, B shows A,
    // blank, B, but A, B, A would name A twice. The table owns the items.
    table_->setItem(r, 0, new QTableWidgetItem(first ? row.device : QString()));
    table_->setItem(r, 1, new QTableWidgetItem(row.setting));
    table_->setItem(r, 2, new QTableWidgetItem(row.onDevice));
    table_->setItem(r, 3, new QTableWidgetItem(row.inFile));
  }
  // Measures the cells, so it has to follow the loop that fills them.
  table_->resizeColumnsToContents();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Changes the caption only; the button keeps its accept role and still emits accepted().
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Restore"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question_);
  layout->addWidget(table_, 1);
  if (!preview.problems.isEmpty()) {
    auto* problems = new QLabel(
        QStringLiteral("Not restored:\n") + preview.problems.join(QLatin1Char('\n')), this);
    problems->setWordWrap(true);
    problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(problems);
  }
  layout->addWidget(buttons);
  resize(620, 360);
}

QString RestoreConfirmDialog::QuestionText() const { return question_->text(); }

}  // namespace zentrel
