// A transmitter upgraded through its dialog, against a simulated device.
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "console/control_ids.h"
#include "console/tx_upgrade_dialog.h"
#include "console_dialogs/dialog_test_support.h"
#include "support/sim_fixture.h"

using namespace zentrel;
using namespace zentrel::test;

namespace {

// Runs CTxUpgradeDialog against one simulated transmitter. One test follows a slow encoder upgrade
// and checks each text, the bar, the result box and the chunks sent; the other runs a transmitter
// upgrade and then an encoder upgrade in the same dialog. The loopback is shared by both, and
// init() clears its faults and recorded requests. Each test builds its own dialog after its
// ScriptedChooser, because the dialog holds a function that points back at the chooser.
constexpr int kDevice = 0;
const uint8_t kAddress[4] = {127, 0, 1, 71};

// The byte array takes its own copy of the data, which it needs because the vector is gone when
// the function returns.
QByteArray Received(sim::Simulator& simulator) {
  const std::vector<uint8_t> image = simulator.ReceivedImage(kDevice);
  return QByteArray(reinterpret_cast<const char*>(image.data()),
                    static_cast<qsizetype>(image.size()));
}

}  // namespace

class TxUpgradeTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(files_.isValid());
    LoopbackOptions options;
    // Index 0 and this address are what the tests use to reach the device.
    options.devices = {sim::MakeTransmitter("Tx upgrade", kAddress)};
    options.logSink = LogSink::None;
    std::string error;
    QVERIFY2(loopback_.Start(options, &error), error.c_str());
  }
  void cleanupTestCase() { loopback_.Stop(); }
  void init() {
    Sim().SetFaults(kDevice, sim::Faults{});
    Sim().ClearRequests(kDevice);
  }

  void EncoderUpgradeShowsProgressDotsAndSuccess();
  void TxFirmwareUpgradeSendsTypeOneAndCanBeRepeated();

 private:
  sim::Simulator& Sim() { return loopback_.Sim(); }
  Loopback loopback_;
  QTemporaryDir files_;
};

void TxUpgradeTest::EncoderUpgradeShowsProgressDotsAndSuccess() {
  const QString path = files_.filePath("encoder.bin");
  const QByteArray image = FirmwareImage(20000, 5);
  QVERIFY(WriteFile(path, image));

  // Slow answers, so that every chunk's offset is on show for a few polls,
  // and an installation that lasts until the dots have gone round once.
  sim::Faults slow;
  slow.delayMs = 1500;
  slow.statusForever = 1;
  Sim().SetFaults(kDevice, slow);

  ScriptedChooser chooser;
  chooser.answers = {path};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.SetDeviceAddress(kAddress);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // Connected before the upload starts, so the very first text is caught too.
  QSignalSpy texts(&dialog, &CUpgradeDialog::StatusTextChanged);
  QSignalSpy finished(&dialog, &QDialog::finished);
  auto* bar = Control<QProgressBar>(&dialog, ids::kTxUpgradeProgress);
  auto* label = Control<QLabel>(&dialog, ids::kTxUpgradeStatus);
  auto* encoderButton = Control<QPushButton>(&dialog, ids::kTxUpgradeStartEncoder);

  QTest::mouseClick(Control<QPushButton>(&dialog, ids::kTxUpgradeBrowseEncoder), Qt::LeftButton);
  QVERIFY(encoderButton->isEnabled());
  // Each start button waits for its own file: choosing encoder firmware leaves the other one
  // disabled.
  QVERIFY(!Control<QPushButton>(&dialog, ids::kTxUpgradeStartFirmware)->isEnabled());
  QTest::mouseClick(encoderButton, Qt::LeftButton);
  QVERIFY(dialog.IsUploading());
  // The range becomes the file size once the upload is under way, so the checks below fall within
  // it.
  QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 20000, 5000);

  // While the upload runs: a second press is ignored, closing is refused.
  QTest::mouseClick(encoderButton, Qt::LeftButton);
  // close() returns false when the dialog stays open. reject() and Escape are tried too, since
  // they do not pass through close().
  QVERIFY(!dialog.close());
  dialog.reject();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(dialog.isVisible());
  QCOMPARE(finished.count(), 0);

  auto shown = [&] {
    QStringList all;
    for (const QList<QVariant>& arguments : texts) all << arguments.at(0).toString();
    return WithoutRepeats(all);
  };
  // The number is the offset at which the current chunk starts, not the bytes finished, so 20000
  // is not among them.
  QStringList expected = {QStringLiteral("Uploading - (0 Byte)"),
                          QStringLiteral("Uploading - (8192 Byte)"),
                          QStringLiteral("Uploading - (16384 Byte)")};
  // Three upload texts, ten with 0 to 9 dots and the bare word again make 14 entries.
  for (int dots = 0; dots <= 9; ++dots)
    expected << QStringLiteral("Upgrading") + QString(dots, QLatin1Char('.'));
  expected << QStringLiteral("Upgrading");
  // The dots keep going round while the test polls, so there may be more than 14 entries; only the
  // first 14 are compared.
  QTRY_VERIFY_WITH_TIMEOUT(shown().size() >= expected.size(), 30000);
  QCOMPARE(shown().mid(0, expected.size()), expected);
  // The bar stops at the last chunk's offset, short of its end.
  QCOMPARE(bar->value(), 16384);

  // Ends the endless installation, so the next status answer can report success.
  Sim().SetFaults(kDevice, sim::Faults{});
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(&dialog).size(), 1, 15000);
  QMessageBox* box = OpenBoxes(&dialog).first();
  QCOMPARE(box->windowTitle(), QStringLiteral("Upgrade Result"));
  QCOMPARE(box->text(), QStringLiteral("Firmware Upgrade Is Success!"));
  QCOMPARE(box->icon(), QMessageBox::Information);
  QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
  // A box that is not modal leaves the dialog usable while it is open.
  QVERIFY(!box->isModal());
  // Until the box is closed the bar and the label keep what they showed.
  QTest::qWait(700);
  QCOMPARE(OpenBoxes(&dialog).size(), 1);
  QCOMPARE(bar->value(), 16384);
  QVERIFY(label->text().startsWith(QStringLiteral("Upgrading")));
  QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsUploading(), 5000);

  // DisplayEnded belongs to closing the box, not to the end of the upload, which is already over
  // here.
  QSignalSpy ended(&dialog, &CUpgradeDialog::DisplayEnded);
  box->button(QMessageBox::Ok)->click();
  QCOMPARE(bar->value(), 0);
  QVERIFY(ended.wait(5000));
  QVERIFY(label->text().isEmpty());
  // The label is cleared through the same signal as its other texts, so the last one recorded is
  // empty.
  QCOMPARE(texts.last().at(0).toString(), QString());

  const std::vector<sim::ReceivedChunk> chunks = Sim().ReceivedChunks(kDevice);
  // The count is checked before the loop because the arrays below hold exactly three entries.
  QCOMPARE(chunks.size(), size_t(3));
  const uint32_t positions[] = {0, 8192, 16384};
  // 8192 + 8192 + 3616 = 20000: the last chunk carries only what is left and is not padded.
  const uint32_t lengths[] = {8192, 8192, 3616};
  for (size_t i = 0; i < chunks.size(); ++i) {
    // Type 2 marks encoder firmware; the other test expects 1 for transmitter firmware.
    QCOMPARE(chunks[i].type, uint8_t(2));
    // The size is that of the whole file and is repeated in each chunk, unlike the length.
    QCOMPARE(chunks[i].size, uint32_t(20000));
    QCOMPARE(chunks[i].position, positions[i]);
    QCOMPARE(chunks[i].length, lengths[i]);
  }
  QCOMPARE(Received(Sim()), image);
  // The second press sent nothing: one upload, three chunk requests.
  int chunkRequests = 0;
  for (const sim::ReceivedRequest& request : Sim().Requests(kDevice))
    chunkRequests += request.code == 37;
  QCOMPARE(chunkRequests, 3);

  // Idle again: the dialog closes.
  dialog.reject();
  QCOMPARE(finished.count(), 1);
}

void TxUpgradeTest::TxFirmwareUpgradeSendsTypeOneAndCanBeRepeated() {
  const QString path = files_.filePath("tx.pkg");
  QVERIFY(WriteFile(path, FirmwareImage(9000, 1)));
  const QString encoderPath = files_.filePath("second.bin");
  // The two images differ in size and seed, so neither can pass for the other: 9000 bytes take two
  // chunks, 300 bytes take one.
  const QByteArray encoderImage = FirmwareImage(300, 2);
  QVERIFY(WriteFile(encoderPath, encoderImage));

  ScriptedChooser chooser;
  // Answers are handed out in this order, so the transmitter firmware has to be browsed for first.
  chooser.answers = {path, encoderPath};
  CTxUpgradeDialog dialog;
  dialog.SetFileChooser(chooser.Chooser());
  dialog.SetDeviceAddress(kAddress);
  dialog.show();
  QSignalSpy ended(&dialog, &CUpgradeDialog::DisplayEnded);
  dialog.OnBrowseTxFirmware();
  dialog.OnBrowseEncoderFirmware();

  QTest::mouseClick(Control<QPushButton>(&dialog, ids::kTxUpgradeStartFirmware), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(&dialog).size(), 1, 15000);
  QCOMPARE(OpenBoxes(&dialog).first()->text(), QStringLiteral("Firmware Upgrade Is Success!"));
  std::vector<sim::ReceivedChunk> chunks = Sim().ReceivedChunks(kDevice);
  QCOMPARE(chunks.size(), size_t(2));
  for (const sim::ReceivedChunk& chunk : chunks) QCOMPARE(chunk.type, uint8_t(1));
  QCOMPARE(Received(Sim()), FirmwareImage(9000, 1));

  OpenBoxes(&dialog).first()->button(QMessageBox::Ok)->click();
  QVERIFY(ended.wait(5000));
  // A start pressed during an upload is ignored, so the next press has to wait until the dialog is
  // idle.
  QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsUploading(), 5000);

  // Back where a file is chosen: the next upgrade runs like the first.
  QTest::mouseClick(Control<QPushButton>(&dialog, ids::kTxUpgradeStartEncoder), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(&dialog).size(), 1, 15000);
  QCOMPARE(OpenBoxes(&dialog).first()->text(), QStringLiteral("Firmware Upgrade Is Success!"));
  chunks = Sim().ReceivedChunks(kDevice);
  // Only the last chunk is looked at, so it does not matter whether the list still holds those of
  // the first upgrade.
  QCOMPARE(chunks.back().type, uint8_t(2));
  // Equal to the 300 bytes alone: nothing of the longer first image is left behind them.
  QCOMPARE(Received(Sim()), encoderImage);
}

// The include below brings in the generated meta-object code, needed here because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(TxUpgradeTest)
#include "tx_upgrade_test.moc"
