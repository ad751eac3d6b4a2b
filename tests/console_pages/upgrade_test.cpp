// Firmware upgrade from the setup pages: the button opens the page's dialog
// for the selected device with the monitor stopped, and restarts the monitor
// when the dialog has closed.  The upload goes through to the simulator.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "console/rx_setup_page.h"
#include "console/rx_upgrade_dialog.h"
#include "console/tx_setup_page.h"
#include "console/tx_upgrade_dialog.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

// What the timer callback saw, handed back for the test to check, since a QVERIFY inside the
// callback would leave only the callback. The defaults count as failures: monitorsWhileOpen starts
// at -1, so a dialog that never opened cannot pass for one opened with 0 monitors.
struct Seen {
  bool dialog = false;
  int monitorsWhileOpen = -1;
  bool outcomeShown = false;
  bool uploadEnded = false;
  QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
};

// Waits for the modal dialog of type Dialog, lets `drive` work it, waits for
// the outcome box, closes it and then the dialog.
template <class Dialog, class Page>
Seen UpgradeThroughPage(PageBench<Page>& bench, int buttonId,
                        const std::function<void(Dialog*)>& drive) {
  Seen seen;
  bool handling = false;
  QTimer poll;
  poll.setInterval(50);
  // Runs from the event loop the open dialog keeps turning while the button click is still in
  // progress. Ticks that find no modal widget, or one of another type, just wait for the next.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || handling) return;
    // Set before drive and the waits below, which may process events, so one call handles one
    // dialog only.
    handling = true;
    poll.stop();
    seen.dialog = true;
    seen.monitorsWhileOpen = bench.page().MonitorCount();
    drive(dialog);
    QMessageBox* box = nullptr;
    // qWaitFor keeps processing events, so the upload can go on while this waits. The box is
    // looked for among the dialog's children by its title, which passes over other message boxes.
    seen.outcomeShown = QTest::qWaitFor(
        [&] {
          for (QMessageBox* candidate : dialog->template findChildren<QMessageBox*>()) {
            if (candidate->isVisible() &&
                candidate->windowTitle() == QStringLiteral("Upgrade Result"))
              box = candidate;
          }
          return box != nullptr;
        },
        30000);
    // Without a box after 30 seconds the steps below still run, so the dialog is told to close and
    // the test fails on outcomeShown.
    if (box != nullptr) {
      seen.boxIcon = box->icon();
      box->accept();
    }
    // The outcome box can be up before the upload has finished winding down, so the dialog is
    // rejected only after this wait.
    seen.uploadEnded = QTest::qWaitFor([&] { return !dialog->IsUploading(); }, 10000);
    dialog->reject();
  });
  // Started before the click, because the results are complete only if the dialog is handled
  // before Click returns.
  poll.start();
  bench.Click(buttonId);
  poll.stop();
  return seen;
}

// Byte i is seed + 7 * i, cut to 8 bits: seed 3 gives 3, 10, 17 and so on. The pattern repeats
// only after 256 bytes, so neighbouring bytes differ and a shifted or shortened image fails the
// comparison.
QByteArray Image(int size, char seed) {
  QByteArray image(size, '\0');
  for (int i = 0; i < size; ++i) image[i] = static_cast<char>(seed + i * 7);
  return image;
}

// Returns an empty path when the file cannot be opened or is written short. The file is closed on
// return, which flushes it before the dialog reads it.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

}  // namespace

class PageUpgradeTest : public QObject {
  Q_OBJECT
 private slots:
  void TxEncoderFirmwareThroughThePage();
  void RxFirmwareThroughThePage();
};

void PageUpgradeTest::TxEncoderFirmwareThroughThePage() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QByteArray image = Image(20000, 3);
  const QString path = WriteFile(dir, QStringLiteral("encoder.bin"), image);
  QVERIFY(!path.isEmpty());

  PageBench<IPTV_Tx_SetupDlg> bench;
  LoopbackOptions options;
  options.transmitters = 2;
  options.receivers = 0;
  QVERIFY(bench.Start(options));
  // The second of two transmitters, so an upload that ignored the selection would reach device 0
  // and be caught below.
  bench.Pick(1);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  const Seen seen = UpgradeThroughPage<CTxUpgradeDialog>(
      bench, ids::kTxFirmwareUpgrade, [&](CTxUpgradeDialog* dialog) {
        // Stands in for the file prompt, which nobody is there to answer.
        dialog->SetFileChooser([path](QWidget*, const QString&) { return path; });
        dialog->OnBrowseEncoderFirmware();
        dialog->OnUpgradeEncoderFirmware();
      });
  QVERIFY(seen.dialog);
  QCOMPARE(seen.monitorsWhileOpen, 0);
  QVERIFY(seen.outcomeShown);
  QVERIFY(seen.uploadEnded);
  QCOMPARE(seen.boxIcon, QMessageBox::Information);
  // The image went to the selected transmitter, and only there.
  const std::vector<uint8_t> received = bench.sim().ReceivedImage(1);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(received.data()),
                      static_cast<qsizetype>(received.size())),
           image);
  QVERIFY(bench.sim().ReceivedImage(0).empty());
  QCOMPARE(bench.page().MonitorCount(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
}

void PageUpgradeTest::RxFirmwareThroughThePage() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QByteArray image = Image(15000, 11);
  const QString path = WriteFile(dir, QStringLiteral("receiver.pkg"), image);
  QVERIFY(!path.isEmpty());

  PageBench<IPTV_Rx_SetupDlg> bench;
  QVERIFY(bench.Start());
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  const Seen seen = UpgradeThroughPage<CRxUpgradeDialog>(
      bench, ids::kRxFirmwareUpgrade, [&](CRxUpgradeDialog* dialog) {
        dialog->SetFileChooser([path](QWidget*, const QString&) { return path; });
        dialog->OnBrowse();
        dialog->OnUpgrade();
      });
  QVERIFY(seen.dialog);
  QCOMPARE(seen.monitorsWhileOpen, 0);
  QVERIFY(seen.outcomeShown);
  QVERIFY(seen.uploadEnded);
  QCOMPARE(seen.boxIcon, QMessageBox::Information);
  // The simulator numbers transmitters and receivers together: item 0 on the receiver page is its
  // device 1.
  const std::vector<uint8_t> received = bench.sim().ReceivedImage(1);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(received.data()),
                      static_cast<qsizetype>(received.size())),
           image);
  QCOMPARE(bench.page().MonitorCount(), 1);
}

QTEST_MAIN(PageUpgradeTest)
#include "upgrade_test.moc"
