// Upgrade Firmware... of the Devices tab against simulated receivers and
// transmitters: every device gets the image and its own outcome (one
// refusing a chunk, one failing to install; the client's tests cover a
// silent one), Cancel starts no further device, an
// unusable file is refused before anything is sent, and the tab hands over
// only a selection of one kind.
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "console/devices_page.h"
#include "console/devices_table_model.h"
#include "console/fleet_upgrade_dialog.h"
#include "console_devices/devices_test_support.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/address_text.h"
#include "support/sim_fixture.h"

using namespace zentrel;
using namespace zentrel::test;

namespace {

// The pattern makes a chunk landing at the wrong place visible. i * 31 alone repeats after 256
// bytes, so the 8192-byte chunks would all look alike; the second term shifts each chunk by 7 from
// the one before. Byte 1 is 31, while byte 8193, the same place in the next chunk, is 38.
std::vector<uint8_t> Image(int size) {
  std::vector<uint8_t> image(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i)
    image[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 31 + i / 8192 * 7) & 0xFF);
  return image;
}

// Returns an empty string when the file cannot be opened. The file is closed as the function
// returns, so the bytes are on disk before a dialog reads them. A second call with the same
// directory overwrites the first image, and the file goes away with the directory, which must
// therefore outlive the upgrade.
QString WriteImage(const QTemporaryDir& dir, const std::vector<uint8_t>& image) {
  const QString path = dir.filePath(QStringLiteral("fw.bin"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  return path;
}

// Targets come out in device order. The callers here pass first = 0, so a dialog row and a
// simulated device share one number, and the tests use the same index for both.
std::vector<FleetUpgradeTarget> Targets(Loopback& loopback, int first, int count) {
  std::vector<FleetUpgradeTarget> targets;
  for (int i = first; i < first + count; ++i) {
    FleetUpgradeTarget target;
    std::copy(loopback.Address(i), loopback.Address(i) + 4, target.ip.begin());
    target.name = QStringLiteral("device %1").arg(i);
    targets.push_back(target);
  }
  return targets;
}

// Answers the next message box the dialog opens, and keeps its text.
void AnswerNextBox(QWidget* dialog, QString* text) {
  // Start() holds the test while its message box is up, so the answer has to come from a timer
  // that was set beforehand and fires inside the box's event loop. The dialog is the timer's
  // context, so a pending shot is dropped if the dialog is destroyed.
  QTimer::singleShot(50, dialog, [dialog, text] {
    for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
      if (!box->isVisible()) continue;
      *text = box->text();
      // Accepting the box lets the blocked call go on, and returning here ends the polling: one
      // call answers one box.
      box->accept();
      return;
    }
    // No box is visible yet, so look again in another 50 ms.
    AnswerNextBox(dialog, text);
  });
}

}  // namespace

// Qt Test runs the private slots one by one. Each builds its own loopback network and the class
// has no data members, so no test depends on what another left behind.
class FleetUpgradeDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void EveryReceiverGetsTheImageAndItsOwnOutcome();
  void TransmitterEncoderFirmwareGoesAsItsType();
  void CancelStartsNoFurtherDevice();
  void UnusableFileIsRefusedBeforeAnythingIsSent();
  void TypedPathHintTitleAndASecondRun();
  void TabShowsTheNewVersionsAfterAnUpgrade();
  void TabHandsOverOnlyASelectionOfOneKind();
};

void FleetUpgradeDialogTest::EveryReceiverGetsTheImageAndItsOwnOutcome() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(0, 4)));
  sim::Faults refusing;
  // Chunks count from zero: chunk 0 is accepted and chunk 1 refused, which leaves 8192 bytes
  // delivered.
  refusing.refuseChunk = 1;
  refusing.refuseCode = 242;
  loopback.Sim().SetFaults(1, refusing);
  sim::Faults failing;
  // This device takes the whole image and fails only afterwards, so its bar is full although its
  // outcome is a failure.
  failing.failInstall = 1;
  loopback.Sim().SetFaults(2, failing);
  QTemporaryDir dir;
  // 24676 bytes: three full chunks and a last one of 100, so a short final chunk is covered as
  // well.
  const std::vector<uint8_t> image = Image(3 * 8192 + 100);
  const QString path = WriteImage(dir, image);
  QVERIFY(!path.isEmpty());

  FleetUpgradeDialog dialog(DeviceKind::Receiver, Targets(loopback, 0, 4));
  dialog.show();
  dialog.SetFile(path);
  // All four run at once, which shows that one device's failure neither stops the others nor ends
  // up in their rows.
  dialog.SetParallel(4);
  QVERIFY(dialog.Start());
  QVERIFY(dialog.Running());
  QVERIFY(QTest::qWaitFor([&] { return dialog.Finished(); }, 60000));

  SaveScreenshot(dialog, QStringLiteral("fleet-upgrade.png"));
  QCOMPARE(dialog.Succeeded(), 2);
  for (int ok : {0, 3}) {
    QCOMPARE(loopback.Sim().ReceivedImage(ok), image);
    QCOMPARE(dialog.OutcomeText(ok), QString::fromStdString(UpgradeOutcomeWords(kStateSucceeded)));
  }
  QCOMPARE(dialog.OutcomeText(1), QString::fromStdString(UpgradeOutcomeWords(242)));
  // Full bars where the image was delivered whole, installed or not; the
  // refused one stops where its refused chunk starts.
  const QList<QProgressBar*> bars = dialog.findChildren<QProgressBar*>();
  // One bar per device; the checks below rely on the bars being found in row order.
  QCOMPARE(bars.size(), 4);
  for (int delivered : {0, 2, 3})
    QCOMPARE(bars[delivered]->value(), static_cast<int>(image.size()));
  QCOMPARE(bars[1]->value(), 8192);
  QCOMPARE(loopback.Sim().ReceivedImage(2), image);
  QCOMPARE(dialog.OutcomeText(2), QString::fromStdString(UpgradeOutcomeWords(kStateFailed)));
  QCOMPARE(dialog.StateText(1), dialog.OutcomeText(1));
  // The summary names the failed devices by address, in row order.
  QCOMPARE(dialog.SummaryText(),
           QStringLiteral("2 of 4 devices upgraded; failed: %1, %2")
               .arg(QString::fromStdString(FormatDottedQuad(loopback.Address(1))),
                    QString::fromStdString(FormatDottedQuad(loopback.Address(2)))));
}

void FleetUpgradeDialogTest::TransmitterEncoderFirmwareGoesAsItsType() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(2, 0)));
  QTemporaryDir dir;
  // 9000 bytes make two chunks, 8192 and 808, so the type is checked on a following chunk as well
  // as on the first.
  const std::vector<uint8_t> image = Image(9000);
  const QString path = WriteImage(dir, image);

  FleetUpgradeDialog dialog(DeviceKind::Transmitter, Targets(loopback, 0, 2));
  dialog.SetFile(path);
  dialog.SetEncoderFirmware(true);
  QVERIFY(dialog.Start());
  QVERIFY(QTest::qWaitFor([&] { return dialog.Finished(); }, 60000));
  QCOMPARE(dialog.Succeeded(), 2);
  for (int device : {0, 1}) {
    QCOMPARE(loopback.Sim().ReceivedImage(device), image);
    const std::vector<sim::ReceivedChunk> chunks = loopback.Sim().ReceivedChunks(device);
    QCOMPARE(chunks.size(), size_t{2});
    for (const sim::ReceivedChunk& chunk : chunks) QCOMPARE(int{chunk.type}, int{kFirmwareEncoder});
  }
}

void FleetUpgradeDialogTest::CancelStartsNoFurtherDevice() {
  LoopbackOptions options = QuietNetwork(0, 3);
  // The long install keeps device 0 busy, so Stop() comes while the other two are still waiting
  // for their turn.
  options.config.installMs = 1500;
  Loopback loopback;
  QVERIFY(loopback.Start(options));
  QTemporaryDir dir;
  const QString path = WriteImage(dir, Image(8192));

  FleetUpgradeDialog dialog(DeviceKind::Receiver, Targets(loopback, 0, 3));
  dialog.SetFile(path);
  // One at a time; with more in parallel, devices 1 and 2 could have started before the cancel.
  dialog.SetParallel(1);
  QVERIFY(dialog.Start());
  // Without this wait the cancel could come before device 0 was contacted, and it too would count
  // as not started.
  QVERIFY(QTest::qWaitFor([&] { return loopback.Sim().Requests(0).size() > 0; }, 10000));
  dialog.Stop();
  // Escape while it runs does not close it.
  dialog.reject();
  QVERIFY(QTest::qWaitFor([&] { return dialog.Finished(); }, 60000));

  for (int later : {1, 2}) {
    QCOMPARE(dialog.OutcomeText(later), QStringLiteral("not started (cancelled)"));
    QCOMPARE(loopback.Sim().Requests(later).size(), size_t{0});
  }
  // Device 0 had started, so its real outcome is left open. The summary check below takes its
  // count from Succeeded() for the same reason.
  QVERIFY(dialog.OutcomeText(0) != QStringLiteral("not started (cancelled)"));
  QVERIFY(dialog.SummaryText().startsWith(
      QStringLiteral("%1 of 3 devices upgraded").arg(dialog.Succeeded())));
}

void FleetUpgradeDialogTest::UnusableFileIsRefusedBeforeAnythingIsSent() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(0, 1)));
  QTemporaryDir dir;
  const QString empty = dir.filePath(QStringLiteral("empty.bin"));
  {
    // Opening for writing creates the file with no bytes in it; the inner scope closes it before
    // the dialog looks at it.
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  const struct {
    QString path;
    QString words;
  } cases[] = {
      {dir.filePath(QStringLiteral("missing.bin")), QStringLiteral("cannot open firmware file")},
      {dir.path(), QStringLiteral("is not a regular file")},
      {empty, QStringLiteral("is empty")},
  };
  for (const auto& unusable : cases) {
    FleetUpgradeDialog dialog(DeviceKind::Receiver, Targets(loopback, 0, 1));
    dialog.SetFile(unusable.path);
    QString shown;
    AnswerNextBox(&dialog, &shown);
    QVERIFY(!dialog.Start());
    QVERIFY2(shown.contains(unusable.words), qPrintable(shown));
    QVERIFY(!dialog.Running());
  }
  // Checked once after the loop, so it covers all three cases together.
  QCOMPARE(loopback.Sim().Requests(0).size(), size_t{0});
}

void FleetUpgradeDialogTest::TabHandsOverOnlyASelectionOfOneKind() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 2)));
  DeviceScan(kScanAllKinds, 1000);
  DevicesPage page;
  page.Refresh();
  // Rows are addressed by number below, so the page must be idle and show all three devices: one
  // transmitter and two receivers.
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy() && page.Model()->rowCount() == 3; }, 60000));

  // Starts as the wrong kind, so the later comparison with Receiver proves that the page wrote it.
  DeviceKind kind = DeviceKind::Transmitter;
  std::vector<FleetUpgradeTarget> targets;
  QVERIFY(!page.SelectedUpgradeTargets(&kind, &targets));  // nothing selected

  QItemSelectionModel* selection = page.Table()->selectionModel();
  // Select adds to the current selection instead of replacing it, so successive calls build up a
  // multiple selection.
  auto select = [&](int row) {
    selection->select(page.Table()->model()->index(row, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  // The table lists transmitters first: row 0 is the transmitter.
  select(1);
  select(2);
  QVERIFY(page.SelectedUpgradeTargets(&kind, &targets));
  QVERIFY(page.UpgradeButton()->isEnabled());
  QCOMPARE(page.UpgradeButton()->toolTip(),
           QStringLiteral("Upgrade the firmware of the 2 selected receivers"));
  QCOMPARE(kind, DeviceKind::Receiver);
  QCOMPARE(targets.size(), size_t{2});
  for (size_t i = 0; i < 2; ++i) {
    // Device 0 is the transmitter, so target 0 is device 1 and target 1 is device 2.
    QVERIFY(std::equal(targets[i].ip.begin(), targets[i].ip.end(),
                       loopback.Address(static_cast<int>(i) + 1)));
  }
  // Mixed kinds: the button is off and says why before anyone clicks it.
  select(0);
  QVERIFY(!page.UpgradeButton()->isEnabled());
  QVERIFY2(page.UpgradeButton()->toolTip().contains(QStringLiteral("different firmware")),
           qPrintable(page.UpgradeButton()->toolTip()));
  QVERIFY(!page.SelectedUpgradeTargets(&kind, &targets));
  QCOMPARE(page.StatusText(),
           QStringLiteral("Select devices of one kind to upgrade them together."));
  selection->clearSelection();
  QVERIFY(!page.UpgradeButton()->isEnabled());
  QVERIFY(page.UpgradeButton()->toolTip().startsWith(QStringLiteral("Select the devices")));
}

// The file field takes a typed path; the hint follows it; one device is
// "1 Receiver"; after a run Browse... and the field work again, and a second
// run starts from clean rows.
void FleetUpgradeDialogTest::TypedPathHintTitleAndASecondRun() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(0, 1)));
  QTemporaryDir dir;
  const std::vector<uint8_t> image = Image(9000);
  const QString path = WriteImage(dir, image);
  FleetUpgradeDialog dialog(DeviceKind::Receiver, Targets(loopback, 0, 1));
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Upgrade Firmware of 1 Receiver"));
  auto* field = dialog.findChild<QLineEdit*>();
  QPushButton* upgrade = nullptr;
  QPushButton* browse = nullptr;
  // The buttons are found by their labels; a changed label leaves a null pointer, which the check
  // below catches before it is used.
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Upgrade")) upgrade = button;
    if (button->text() == QStringLiteral("Browse...")) browse = button;
  }
  QVERIFY(field != nullptr && upgrade != nullptr && browse != nullptr);
  QVERIFY(!field->isReadOnly());
  QVERIFY(!upgrade->isEnabled());
  QCOMPARE(dialog.SummaryText(), QStringLiteral("Choose a firmware file, then Upgrade."));
  // Typing goes through the field's own key handling, which SetFile() in the other tests does not
  // exercise.
  QTest::keyClicks(field, path);
  QVERIFY(upgrade->isEnabled());
  QCOMPARE(dialog.SummaryText(), QStringLiteral("Upgrade sends fw.bin to the 1 receiver listed."));

  QTest::mouseClick(upgrade, Qt::LeftButton);
  QVERIFY(dialog.Running());
  QVERIFY(!browse->isEnabled());
  QVERIFY(QTest::qWaitFor([&] { return dialog.Finished(); }, 60000));
  QCOMPARE(dialog.Succeeded(), 1);
  QCOMPARE(dialog.SummaryText(), QStringLiteral("1 of 1 devices upgraded"));
  QVERIFY(browse->isEnabled());
  QVERIFY(!field->isReadOnly());
  // Not again by accident: Enter now closes, and Upgrade waits for a file.
  QVERIFY(!upgrade->isEnabled());
  // No answer is armed for a message box here: this refusal has to come without a modal one, which
  // would hold up the test.
  QVERIFY(!dialog.Start());
  dialog.SetFile(path);
  QVERIFY(upgrade->isEnabled());

  // Forgets the first run's requests, so those found below can only come from the second.
  loopback.Sim().ClearRequests(0);
  QVERIFY(dialog.Start());
  QVERIFY(dialog.Running());
  QVERIFY(QTest::qWaitFor([&] { return dialog.Finished(); }, 60000));
  QCOMPARE(dialog.Succeeded(), 1);
  QVERIFY(!loopback.Sim().Requests(0).empty());
  // Exactly one entry: the first run's success must not be carried over.
  QCOMPARE(dialog.UpgradedRows(), std::vector<int>{0});
}

// Upgrade Firmware... of the tab: once the dialog closes, the Firmware
// column shows what the upgraded devices now report.
void FleetUpgradeDialogTest::TabShowsTheNewVersionsAfterAnUpgrade() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 2)));
  QTemporaryDir dir;
  const QString path = WriteImage(dir, Image(9000));
  DeviceScan(kScanAllKinds, 1000);
  DevicesPage page;
  page.show();
  page.Refresh();
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy() && page.Model()->rowCount() == 3; }, 60000));
  auto firmware = [&](int row) {
    return page.Model()
        ->data(page.Model()->index(row, static_cast<int>(InventoryColumn::Version)),
               Qt::DisplayRole)
        .toString();
  };
  QCOMPARE(firmware(2), QStringLiteral("RX 2.4.1"));
  page.Table()->selectRow(2);
  bool ran = false;
  // The click below does not return until the dialog closes, so the work inside the dialog is
  // queued first and runs in the dialog's event loop. If no dialog is found, ran stays false and
  // the test fails.
  QTimer::singleShot(0, &page, [&] {
    auto* dialog = page.findChild<FleetUpgradeDialog*>();
    if (dialog == nullptr) return;
    dialog->SetFile(path);
    ran = dialog->Start() && QTest::qWaitFor([&] { return dialog->Finished(); }, 60000);
    // Closes the dialog even after a failed run; otherwise click() would not return and the
    // failure would not be reported.
    dialog->accept();
  });
  page.UpgradeButton()->click();
  QVERIFY(ran);
  // The new version arrives some time after the dialog has closed, so an idle page alone is not
  // enough: the text must have changed too.
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy() && firmware(2) != QStringLiteral("RX 2.4.1"); },
                          30000));
  QVERIFY2(firmware(2).startsWith(QStringLiteral("RX build ")), qPrintable(firmware(2)));
  QCOMPARE(firmware(1), QStringLiteral("RX 2.4.1"));  // not upgraded
}

QTEST_MAIN(FleetUpgradeDialogTest)
#include "fleet_upgrade_dialog_test.moc"
