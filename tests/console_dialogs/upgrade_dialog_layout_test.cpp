// The upgrade dialogs without a device: their controls, the file choice and
// its checks, the filters, the display's texts and closing while idle.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "console/control_ids.h"
#include "console/rx_upgrade_dialog.h"
#include "console/tx_upgrade_dialog.h"
#include "console/upgrade_dialog_filter.h"
#include "console/upgrade_dialog_status.h"
#include "console_dialogs/dialog_test_support.h"
#include "upgrade/firmware_upload.h"

using namespace zentrel;
using namespace zentrel::test;

// Drives the two upgrade dialogs through their controls and slots, with a scripted chooser in
// place of the file dialog, and calls the filter and display functions directly. A typical test
// makes a file in files_, queues its path as an answer, browses, and then reads the path box, the
// start button and the open message boxes. The one directory files_ serves the whole run, so files
// made by one slot are still there for later ones, and the order of the slots matters to the one
// that lists the directory.
class UpgradeDialogLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { QVERIFY(files_.isValid()); }

  void TxControlsAtStart();
  void RxControlsAtStart();
  void FiltersShownByEachChooser();
  void QtFilterConversion_data();
  void QtFilterConversion();
  // Expects exactly the two files it makes itself in files_, so it has to stay ahead of the slots
  // that put others there; Qt Test runs slots in the order they are declared.
  void AllFilesFilterShowsFilesWithoutADot();
  void PathBoxesAreReadOnlyAndTheDeviceIsNamed();
  void CancelledChoiceChangesNothing();
  void SecondChoiceReplacesThePath();
  void EncoderFileAloneEnablesOnlyItsButton();
  void UnopenableFileIsReportedAndNotEnabled();
  void NamedPipeIsReportedWithoutWaitingForAWriter();
  void FileOfTwoGibibytesIsReportedAndNotEnabled();
  void FileJustUnderTwoGibibytesIsAccepted();
  void DisplayTexts_data();
  void DisplayTexts();
  void DotsCycle_data();
  void DotsCycle();
  void EscapeAndEnterCloseAnIdleDialog();
  void EnterOnAFocusedButtonPressesIt();
  void UpgradeWithoutFileDoesNothing();

 private:
  // Gives the path of a file of the wanted size, or an empty string when it cannot be opened or
  // resized; the tests with huge files turn that into a skip. WriteOnly truncates, so a name used
  // by two tests, such as first.pkg, starts again from zero length.
  QString MakeFile(const QString& name, qint64 size) {
    const QString path = files_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) return QString();
    return path;
  }
  QTemporaryDir files_;
};

void UpgradeDialogLayoutTest::TxControlsAtStart() {
  CTxUpgradeDialog dialog;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Tx Upgrade"));
  const struct {
    int id;
    const char* text;
    bool enabled;
  } buttons[] = {
      {ids::kTxUpgradeBrowseEncoder, "...", true},
      {ids::kTxUpgradeBrowseFirmware, "...", true},
      {ids::kTxUpgradeStartFirmware, "Upgrade Tx FW", false},
      {ids::kTxUpgradeStartEncoder, "Upgrade Encoder FW", false},
  };
  for (const auto& expected : buttons) {
    auto* button = Control<QPushButton>(&dialog, expected.id);
    // QVERIFY leaves the slot on failure, so a missing control ends the test here and is not
    // dereferenced below.
    QVERIFY(button);
    QCOMPARE(button->text(), QString::fromUtf8(expected.text));
    QCOMPARE(button->isEnabled(), expected.enabled);
  }
  for (int id : {ids::kTxUpgradeFirmwarePath, ids::kTxUpgradeEncoderPath}) {
    auto* edit = Control<QLineEdit>(&dialog, id);
    QVERIFY(edit);
    QVERIFY(edit->text().isEmpty());
  }
  auto* bar = Control<QProgressBar>(&dialog, ids::kTxUpgradeProgress);
  QVERIFY(bar);
  // A QProgressBar that was never given a value reads -1 in its default range, so 0 means the
  // dialog has set one. The range is checked as well, because Qt draws a moving busy bar when
  // minimum and maximum are both 0.
  QCOMPARE(bar->value(), 0);
  QVERIFY(bar->maximum() > bar->minimum());  // empty, not busy
  auto* label = Control<QLabel>(&dialog, ids::kTxUpgradeStatus);
  QVERIFY(label);
  QVERIFY(label->text().isEmpty());
  // The receiver's controls belong to the other dialog.
  QVERIFY(!FindControl<QWidget>(&dialog, ids::kRxUpgradeStart));
}

void UpgradeDialogLayoutTest::RxControlsAtStart() {
  CRxUpgradeDialog dialog;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Rx Upgrade"));
  auto* browse = Control<QPushButton>(&dialog, ids::kRxUpgradeBrowse);
  QVERIFY(browse);
  QCOMPARE(browse->text(), QStringLiteral("..."));
  auto* start = Control<QPushButton>(&dialog, ids::kRxUpgradeStart);
  QVERIFY(start);
  QCOMPARE(start->text(), QStringLiteral("Upgrade Rx FW"));
  QVERIFY(!start->isEnabled());
  auto* edit = Control<QLineEdit>(&dialog, ids::kRxUpgradePath);
  QVERIFY(edit);
  QVERIFY(edit->text().isEmpty());
  auto* bar = Control<QProgressBar>(&dialog, ids::kRxUpgradeProgress);
  QVERIFY(bar);
  QCOMPARE(bar->value(), 0);
  QVERIFY(bar->maximum() > bar->minimum());  // empty, not busy
  auto* label = Control<QLabel>(&dialog, ids::kRxUpgradeStatus);
  QVERIFY(label);
  QVERIFY(label->text().isEmpty());
  QVERIFY(!FindControl<QWidget>(&dialog, ids::kTxUpgradeStartFirmware));
}

// The choosers have no answers queued, yet each click still records the filter that was offered.
// Real clicks are used so that the link from button to slot is covered too.
void UpgradeDialogLayoutTest::FiltersShownByEachChooser() {
  const QString pkgFilter = QStringLiteral("Tx FW Files (*.pkg);;All Files (*)");
  const QString binFilter = QStringLiteral("Encoder FW Files (*.bin);;All Files (*)");
  ScriptedChooser tx;
  CTxUpgradeDialog txDialog;
  txDialog.SetFileChooser(tx.Chooser());
  QTest::mouseClick(Control<QPushButton>(&txDialog, ids::kTxUpgradeBrowseFirmware), Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>(&txDialog, ids::kTxUpgradeBrowseEncoder), Qt::LeftButton);
  QCOMPARE(tx.filtersSeen, (QStringList{pkgFilter, binFilter}));

  ScriptedChooser rx;
  CRxUpgradeDialog rxDialog;
  rxDialog.SetFileChooser(rx.Chooser());
  QTest::mouseClick(Control<QPushButton>(&rxDialog, ids::kRxUpgradeBrowse), Qt::LeftButton);
  QCOMPARE(rx.filtersSeen, QStringList{pkgFilter});
}

// The framework form alternates description and patterns between bars and ends in two bars. In the
// expected Qt form the patterns stand in parentheses after the description, semicolons become
// spaces and *.* becomes *, so Some|*.a;*.*|| turns into Some (*.a *).
void UpgradeDialogLayoutTest::QtFilterConversion_data() {
  QTest::addColumn<QString>("framework");
  QTest::addColumn<QString>("qt");
  QTest::newRow("firmware") << "Tx FW Files (*.pkg)|*.pkg|All Files (*.*)|*.*||"
                            << "Tx FW Files (*.pkg);;All Files (*)";
  QTest::newRow("encoder") << "Encoder FW Files (*.bin)|*.bin|All Files (*.*)|*.*||"
                           << "Encoder FW Files (*.bin);;All Files (*)";
  QTest::newRow("description without its pattern") << "Images|*.bin;*.img||"
                                                   << "Images (*.bin *.img)";
  QTest::newRow("no closing bars") << "Packages (*.pkg)|*.pkg"
                                   << "Packages (*.pkg)";
  QTest::newRow("every file among others") << "Some|*.a;*.*||"
                                           << "Some (*.a *)";
  QTest::newRow("empty") << ""
                         << "";
}

void UpgradeDialogLayoutTest::QtFilterConversion() {
  QFETCH(QString, framework);
  QFETCH(QString, qt);
  QCOMPARE(QtFileFilter(framework.toUtf8().constData()), qt);
}

// "All Files" must offer every file, also one whose name has no dot, as Qt
// matches the patterns it reads from the filter's parentheses.
void UpgradeDialogLayoutTest::AllFilesFilterShowsFilesWithoutADot() {
  MakeFile("firmware", 4);
  MakeFile("encoder.bin", 4);
  const QStringList filters =
      QtFileFilter("Tx FW Files (*.pkg)|*.pkg|All Files (*.*)|*.*||").split(QStringLiteral(";;"));
  QCOMPARE(filters.size(), 2);
  // Takes the text between the parentheses that end the filter: All Files (*) gives *, and the
  // split below makes the list of patterns that QDir expects.
  const QRegularExpression inParentheses(QStringLiteral("\\(([^)]*)\\)$"));
  const QRegularExpressionMatch match = inParentheses.match(filters[1]);
  QVERIFY(match.hasMatch());
  const QStringList patterns = match.captured(1).split(QLatin1Char(' '));
  const QStringList shown = QDir(files_.path()).entryList(patterns, QDir::Files, QDir::Name);
  QCOMPARE(shown, (QStringList{"encoder.bin", "firmware"}));
}

// The path boxes only show the file chosen with "..."; typing cannot put
// another path there.  The dialog names the device it upgrades.
void UpgradeDialogLayoutTest::PathBoxesAreReadOnlyAndTheDeviceIsNamed() {
  const QString chosen = MakeFile("chosen.pkg", 10);
  ScriptedChooser chooser;
  chooser.answers = {chosen};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  const uint8_t ip[4] = {127, 0, 1, 2};
  dialog.SetDeviceAddress(ip);
  dialog.SetDeviceName(QStringLiteral("Lobby Tx"));
  auto* device = dialog.findChild<QLabel*>(QStringLiteral("deviceLabel"));
  QVERIFY(device != nullptr);
  QVERIFY2(device->text().contains(QStringLiteral("Lobby Tx")) &&
               device->text().contains(QStringLiteral("127.0.1.2")),
           qPrintable(device->text()));

  for (int id : {ids::kTxUpgradeFirmwarePath, ids::kTxUpgradeEncoderPath}) {
    auto* edit = Control<QLineEdit>(&dialog, id);
    QVERIFY(edit->isReadOnly());
    QTest::keyClicks(edit, "/tmp/typed.pkg");
    QVERIFY(edit->text().isEmpty());
  }
  // A typed path alone enables nothing.
  QVERIFY(!Control<QPushButton>(&dialog, ids::kTxUpgradeStartFirmware)->isEnabled());
  dialog.OnBrowseTxFirmware();
  auto* path = Control<QLineEdit>(&dialog, ids::kTxUpgradeFirmwarePath);
  QCOMPARE(path->text(), chosen);
  QTest::keyClicks(path, "x");
  QCOMPARE(path->text(), chosen);

  CRxUpgradeDialog rx;
  QVERIFY(Control<QLineEdit>(&rx, ids::kRxUpgradePath)->isReadOnly());
}

// A cancelled chooser answers with an empty path. The dialog must then keep the earlier file and
// leave its button enabled, and a dialog that never had a file must stay as it was.
void UpgradeDialogLayoutTest::CancelledChoiceChangesNothing() {
  const QString first = MakeFile("first.pkg", 10);
  ScriptedChooser chooser;
  chooser.answers = {first, QString()};
  CRxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.OnBrowse();
  dialog.OnBrowse();  // cancelled
  QCOMPARE(Control<QLineEdit>(&dialog, ids::kRxUpgradePath)->text(), first);
  QVERIFY(Control<QPushButton>(&dialog, ids::kRxUpgradeStart)->isEnabled());

  ScriptedChooser none;
  CRxUpgradeDialog fresh;
  fresh.SetFileChooser(none.Chooser());
  fresh.OnBrowse();
  QVERIFY(Control<QLineEdit>(&fresh, ids::kRxUpgradePath)->text().isEmpty());
  QVERIFY(!Control<QPushButton>(&fresh, ids::kRxUpgradeStart)->isEnabled());
}

void UpgradeDialogLayoutTest::SecondChoiceReplacesThePath() {
  const QString first = MakeFile("first.pkg", 10);
  const QString second = MakeFile("second.pkg", 20);
  ScriptedChooser chooser;
  chooser.answers = {first, second};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.OnBrowseTxFirmware();
  dialog.OnBrowseTxFirmware();
  QCOMPARE(Control<QLineEdit>(&dialog, ids::kTxUpgradeFirmwarePath)->text(), second);
  QVERIFY(Control<QPushButton>(&dialog, ids::kTxUpgradeStartFirmware)->isEnabled());
  QVERIFY(Control<QLineEdit>(&dialog, ids::kTxUpgradeEncoderPath)->text().isEmpty());
}

void UpgradeDialogLayoutTest::EncoderFileAloneEnablesOnlyItsButton() {
  const QString encoder = MakeFile("encoder.bin", 100);
  ScriptedChooser chooser;
  chooser.answers = {encoder};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  QTest::mouseClick(Control<QPushButton>(&dialog, ids::kTxUpgradeBrowseEncoder), Qt::LeftButton);
  QCOMPARE(Control<QLineEdit>(&dialog, ids::kTxUpgradeEncoderPath)->text(), encoder);
  QVERIFY(Control<QLineEdit>(&dialog, ids::kTxUpgradeFirmwarePath)->text().isEmpty());
  QVERIFY(Control<QPushButton>(&dialog, ids::kTxUpgradeStartEncoder)->isEnabled());
  QVERIFY(!Control<QPushButton>(&dialog, ids::kTxUpgradeStartFirmware)->isEnabled());
}

void UpgradeDialogLayoutTest::UnopenableFileIsReportedAndNotEnabled() {
  // A directory cannot be opened as a file, whoever runs the test.
  const QString directory = files_.filePath("folder.pkg");
  QVERIFY(QDir().mkpath(directory));
  ScriptedChooser chooser;
  chooser.answers = {directory};
  CRxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.show();
  dialog.OnBrowse();
  QVERIFY(!Control<QPushButton>(&dialog, ids::kRxUpgradeStart)->isEnabled());
  // OnBrowse has returned with the box still open. A box run with exec() would block there, since
  // nobody answers it in a test.
  const QList<QMessageBox*> boxes = OpenBoxes(&dialog);
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes[0]->text(), FileCannotBeOpenedText(directory));
  // The helper supplies the expected text above, so a literal piece of the wording is checked too;
  // a helper gone blank would otherwise agree with itself.
  QVERIFY(boxes[0]->text().contains(QStringLiteral("cannot be opened")));
  QCOMPARE(boxes[0]->windowTitle(), QStringLiteral("Rx Upgrade"));
  // The box does not hold up the dialog.
  QVERIFY(!boxes[0]->isModal());
}

// On POSIX, opening a pipe for reading normally blocks until a writer opens the other end. No
// writer comes here, so a dialog that simply opened the path would hang the test; it has to report
// the pipe and return.
void UpgradeDialogLayoutTest::NamedPipeIsReportedWithoutWaitingForAWriter() {
#ifdef Q_OS_UNIX
  const QString pipe = files_.filePath("pipe.pkg");
  // mkfifo fails when the path exists, so no other slot may use this name in files_.
  QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
  ScriptedChooser chooser;
  chooser.answers = {pipe};
  CRxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.OnBrowse();
  QVERIFY(!Control<QPushButton>(&dialog, ids::kRxUpgradeStart)->isEnabled());
  const QList<QMessageBox*> boxes = OpenBoxes(&dialog);
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes[0]->text(), FileCannotBeOpenedText(pipe));
#else
  QSKIP("named pipes are a POSIX matter");
#endif
}

void UpgradeDialogLayoutTest::FileOfTwoGibibytesIsReportedAndNotEnabled() {
  // The size is 2 to the power 31, or 2147483648 bytes, which must be refused. Widening to qint64
  // comes before the shift because the result does not fit a 32-bit int.
  const QString huge = MakeFile("huge.bin", qint64(1) << 31);  // sparse: costs no disk
  if (huge.isEmpty()) QSKIP("no sparse file of 2 GiB can be made here");
  ScriptedChooser chooser;
  chooser.answers = {huge};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.OnBrowseEncoderFirmware();
  QVERIFY(!Control<QPushButton>(&dialog, ids::kTxUpgradeStartEncoder)->isEnabled());
  const QList<QMessageBox*> boxes = OpenBoxes(&dialog);
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes[0]->text(), FileTooLargeText(huge));
  QVERIFY(boxes[0]->text().contains(QStringLiteral("too large")));
}

// The other side of the limit: 2147483647 bytes must enable the button and open no box. Together
// with the test above it pins the limit to a single byte.
void UpgradeDialogLayoutTest::FileJustUnderTwoGibibytesIsAccepted() {
  const QString large = MakeFile("large.bin", (qint64(1) << 31) - 1);
  if (large.isEmpty()) QSKIP("no sparse file of 2 GiB can be made here");
  ScriptedChooser chooser;
  chooser.answers = {large};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.OnBrowseEncoderFirmware();
  QVERIFY(Control<QPushButton>(&dialog, ids::kTxUpgradeStartEncoder)->isEnabled());
  QVERIFY(OpenBoxes(&dialog).isEmpty());
}

// State 0 shows the position, state 1 a fixed word with dots, and the other known states an
// outcome. The enum travels as int because a column type must be known to Qt's meta-type system.
void UpgradeDialogLayoutTest::DisplayTexts_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<int>("position");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("success");
  using Kind = UpgradeDisplayStep::Kind;
  QTest::newRow("uploading 0") << 0 << 0 << int(Kind::Label) << "Uploading - (0 Byte)" << false;
  QTest::newRow("uploading 16384")
      << 0 << 16384 << int(Kind::Label) << "Uploading - (16384 Byte)" << false;
  QTest::newRow("installing") << 1 << 16384 << int(Kind::Label) << "Upgrading" << false;
  QTest::newRow("2") << 2 << 0 << int(Kind::Outcome) << "Firmware Upgrade Is Success!" << true;
  QTest::newRow("3") << 3 << 0 << int(Kind::Outcome) << "Firmware Upgrade Is Failed!" << false;
  QTest::newRow("238") << 238 << 0 << int(Kind::Outcome) << "Firmware Upload Is Failed!" << false;
  QTest::newRow("239") << 239 << 0 << int(Kind::Outcome) << "No Response From Target System!"
                       << false;
  QTest::newRow("240") << 240 << 0 << int(Kind::Outcome) << "Invalid Firmware Type!" << false;
  QTest::newRow("241") << 241 << 0 << int(Kind::Outcome) << "Invalid Firmware Size!" << false;
  QTest::newRow("242") << 242 << 0 << int(Kind::Outcome) << "Wrong Upload Position!" << false;
  QTest::newRow("243") << 243 << 0 << int(Kind::Outcome) << "Invalid Write Size!" << false;
  QTest::newRow("255") << 255 << 0 << int(Kind::Outcome)
                       << "Target Device Memory Allocation Is Failed!" << false;
  // Unknown states must show nothing. 4 and 254 sit right beside the known 3 and 255, so a check
  // by a range that is too wide would be caught.
  QTest::newRow("7") << 7 << 0 << int(Kind::Nothing) << "" << false;
  QTest::newRow("4") << 4 << 0 << int(Kind::Nothing) << "" << false;
  QTest::newRow("254") << 254 << 0 << int(Kind::Nothing) << "" << false;
}

void UpgradeDialogLayoutTest::DisplayTexts() {
  QFETCH(int, state);
  QFETCH(int, position);
  QFETCH(int, kind);
  QFETCH(QString, text);
  QFETCH(bool, success);
  int dots = 0;
  // Each row starts with a count of 0 and a maximum of 9. For state 1 the text has no dots
  // although the count ends at 1: the text shows the old count, and the count then moves on.
  const UpgradeDisplayStep step = UpgradeDisplayFor(state, position, &dots, 9);
  QCOMPARE(int(step.kind), kind);
  QCOMPARE(step.text, text);
  // Rows of another kind carry a filler in the success column, so it is compared for outcomes
  // alone.
  if (step.kind == UpgradeDisplayStep::Kind::Outcome) QCOMPARE(step.success, success);
  // Only the installing state moves the dots on.
  QCOMPARE(dots, state == 1 ? 1 : 0);
}

void UpgradeDialogLayoutTest::DotsCycle_data() {
  QTest::addColumn<int>("maxDots");
  QTest::newRow("transmitter") << 9;
  QTest::newRow("receiver") << 17;
}

void UpgradeDialogLayoutTest::DotsCycle() {
  QFETCH(int, maxDots);
  int dots = 0;
  QStringList shown;
  // Two full rounds and one poll more: with a maximum of 9 that is 21 polls. Poll 0 shows no dots,
  // poll 9 shows nine and poll 10 none again, as 10 % 10 is 0.
  for (int poll = 0; poll < 2 * (maxDots + 1) + 1; ++poll) {
    shown << UpgradeDisplayFor(1, 0, &dots, maxDots).text;
  }
  for (int poll = 0; poll < shown.size(); ++poll) {
    QCOMPARE(shown[poll],
             QStringLiteral("Upgrading") + QString(poll % (maxDots + 1), QLatin1Char('.')));
  }
  // A poll while chunks go out leaves the count where it was.
  const int before = dots;
  // The loop stops one poll into a third round, where the count should have moved off 0, so a
  // reset would show here as well as a step forward.
  UpgradeDisplayFor(0, 8192, &dots, maxDots);
  QCOMPARE(dots, before);
}

// Each key gets a new dialog, as the key closes the one it is sent to. The event goes to the
// read-only path box, which passes on what it does not use, so the dialog itself handles it. The
// finished signal must come once, not twice.
void UpgradeDialogLayoutTest::EscapeAndEnterCloseAnIdleDialog() {
  for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
    CRxUpgradeDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(Control<QLineEdit>(&dialog, ids::kRxUpgradePath), Qt::Key(key));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
  }
}

// While a button has the focus, Enter belongs to it: the chooser is asked once and the dialog
// stays open, unlike Enter in the path box.
void UpgradeDialogLayoutTest::EnterOnAFocusedButtonPressesIt() {
  ScriptedChooser chooser;
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  auto* browse = Control<QPushButton>(&dialog, ids::kTxUpgradeBrowseEncoder);
  browse->setFocus();
  QSignalSpy finished(&dialog, &QDialog::finished);
  QTest::keyClick(browse, Qt::Key_Return);
  QCOMPARE(chooser.filtersSeen.size(), 1);
  QVERIFY(chooser.filtersSeen[0].startsWith(QStringLiteral("Encoder FW Files (*.bin)")));
  QCOMPARE(finished.count(), 0);
  QVERIFY(dialog.isVisible());
}

// Calls the slots directly because the start buttons are disabled without a file and a click would
// not get through. The slots must hold back by themselves, with no upload and no message box.
void UpgradeDialogLayoutTest::UpgradeWithoutFileDoesNothing() {
  CTxUpgradeDialog dialog;
  dialog.OnUpgradeTxFirmware();
  dialog.OnUpgradeEncoderFirmware();
  QVERIFY(!dialog.IsUploading());
  QVERIFY(OpenBoxes(&dialog).isEmpty());
}

// Makes the QApplication that widgets need; the moc file below holds the generated code for the
// Q_OBJECT class defined here.
QTEST_MAIN(UpgradeDialogLayoutTest)
#include "upgrade_dialog_layout_test.moc"
