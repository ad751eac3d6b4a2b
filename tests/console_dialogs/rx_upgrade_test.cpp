// A receiver upgraded through its dialog, against a simulated device: the
// device's refusal, an empty file, a file gone missing, a state the display
// has no text for, and a dialog torn down during an upload.
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "console/control_ids.h"
#include "console/rx_upgrade_dialog.h"
#include "console_dialogs/dialog_test_support.h"
#include "support/sim_fixture.h"

using namespace zentrel;
using namespace zentrel::test;

namespace {

// Runs firmware upgrades through CRxUpgradeDialog against one simulated receiver and checks the
// boxes, label, progress bar and requests that follow. The loopback is started once for the whole
// class, while init() clears the faults and recorded requests and opens a new dialog for each
// test. A test sets the simulator's faults first, then chooses a file and starts the upload, and
// polls with a timeout because the upload runs in a thread of its own. What the user sees is read
// from the dialog, and what was sent is read from the simulator.
constexpr int kDevice = 0;
const uint8_t kAddress[4] = {127, 0, 1, 72};

}  // namespace

class RxUpgradeTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(files_.isValid());
    LoopbackOptions options;
    // The only device, so its index is kDevice; its address is the one init() gives to the dialog.
    options.devices = {sim::MakeReceiver("Rx upgrade", kAddress)};
    options.logSink = LogSink::None;
    std::string error;
    QVERIFY2(loopback_.Start(options, &error), error.c_str());
  }
  void cleanupTestCase() { loopback_.Stop(); }
  void init() {
    // The simulator outlives the single test, so faults and requests left by the one before have
    // to go first.
    Sim().SetFaults(kDevice, sim::Faults{});
    Sim().ClearRequests(kDevice);
    dialog_ = std::make_unique<CRxUpgradeDialog>();
    dialog_->SetFileChooser(chooser_.Chooser());
    dialog_->SetDeviceAddress(kAddress);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  void cleanup() {
    // A failed check can leave an upload running; let it end so the dialog
    // can go.
    Sim().SetFaults(kDevice, sim::Faults{});
    dialog_.reset();
  }

  void RefusedChunkShowsItsBoxAndEndsTheUpload();
  void EmptyFileSendsNoChunkAndAsksForTheStatus();
  void FileGoneMissingIsReportedAndNothingIsSent();
  void UnlistedStateShowsNothingAndAllowsAnotherTry();
  void ReceiverDotsGoUpToSeventeen();
  void DialogTornDownDuringAnUploadWaitsForIt();
  void ClosingWhileInstallingAsksAndStopsTheStatusLoop();
  void InstallLimitEndsAnEndlessInstallationInWords();

 private:
  sim::Simulator& Sim() { return loopback_.Sim(); }
  QProgressBar* Bar() { return Control<QProgressBar>(dialog_.get(), ids::kRxUpgradeProgress); }
  QLabel* Label() { return Control<QLabel>(dialog_.get(), ids::kRxUpgradeStatus); }
  // Replaces the queued answers with this one path, then presses the two buttons as a user would.
  // It returns once the start button has been clicked, so callers have to wait for the result
  // themselves.
  void ChooseAndStart(const QString& path) {
    chooser_.answers = {path};
    QTest::mouseClick(Control<QPushButton>(dialog_.get(), ids::kRxUpgradeBrowse), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(dialog_.get(), ids::kRxUpgradeStart), Qt::LeftButton);
  }
  // Requests of one code since the test began (the simulator's own status
  // counter runs over the whole program).
  int Requests(uint32_t code) {
    int count = 0;
    for (const sim::ReceivedRequest& request : Sim().Requests(kDevice))
      count += request.code == code;
    return count;
  }
  // Returns an empty path when writing fails, which the chooser hands on as a cancel.
  QString File(const QString& name, const QByteArray& bytes) {
    const QString path = files_.filePath(name);
    return WriteFile(path, bytes) ? path : QString();
  }

  Loopback loopback_;
  QTemporaryDir files_;
  // The function given to the dialog points back at this object, so it stands before dialog_ and
  // is destroyed after it.
  ScriptedChooser chooser_;
  std::unique_ptr<CRxUpgradeDialog> dialog_;
};

void RxUpgradeTest::RefusedChunkShowsItsBoxAndEndsTheUpload() {
  sim::Faults refuse;
  // Chunks count from 0, so this refuses the second. The 20000 bytes go out as 8192, 8192 and
  // 3616, which leaves a third chunk that must not be sent.
  refuse.refuseChunk = 1;
  refuse.refuseCode = 242;
  Sim().SetFaults(kDevice, refuse);
  QSignalSpy ended(dialog_.get(), &CUpgradeDialog::DisplayEnded);
  ChooseAndStart(File("refused.pkg", FirmwareImage(20000, 3)));

  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(dialog_.get()).size(), 1, 15000);
  QMessageBox* box = OpenBoxes(dialog_.get()).first();
  QCOMPARE(box->windowTitle(), QStringLiteral("Upgrade Result"));
  QCOMPARE(box->text(), QStringLiteral("Wrong Upload Position!"));
  QCOMPARE(box->icon(), QMessageBox::Critical);
  // The bar's range is the file size in bytes.
  QCOMPARE(Bar()->maximum(), 20000);

  // The refusal ends it: no third chunk, no status query.
  QTRY_VERIFY_WITH_TIMEOUT(!dialog_->IsUploading(), 5000);
  QCOMPARE(Requests(39), 0);
  QCOMPARE(Requests(37), 2);

  // The bar is back at 0 when the click returns, but the label is checked only after DisplayEnded.
  // wait() counts only signals that arrive while it is waiting, so DisplayEnded has to come after
  // the click.
  box->button(QMessageBox::Ok)->click();
  QCOMPARE(Bar()->value(), 0);
  QVERIFY(ended.wait(5000));
  QVERIFY(Label()->text().isEmpty());
  QVERIFY(OpenBoxes(dialog_.get()).isEmpty());
}

void RxUpgradeTest::EmptyFileSendsNoChunkAndAsksForTheStatus() {
  ChooseAndStart(File("empty.pkg", QByteArray()));
  // With nothing to install, the device reports a failed installation.
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(dialog_.get()).size(), 1, 15000);
  QCOMPARE(OpenBoxes(dialog_.get()).first()->text(), QStringLiteral("Firmware Upgrade Is Failed!"));
  QCOMPARE(OpenBoxes(dialog_.get()).first()->icon(), QMessageBox::Critical);
  // An empty bar, not the busy animation Qt draws for the range 0 to 0.
  QCOMPARE(Bar()->minimum(), 0);
  QVERIFY(Bar()->maximum() > 0);
  QCOMPARE(Bar()->value(), 0);
  // The status is polled, so the number of queries depends on timing; only the first is certain.
  QVERIFY(Requests(39) >= 1);
  QCOMPARE(Requests(37), 0);
}

void RxUpgradeTest::FileGoneMissingIsReportedAndNothingIsSent() {
  const QString path = File("vanishing.pkg", FirmwareImage(100, 4));
  chooser_.answers = {path};
  dialog_->OnBrowse();
  QVERIFY(Control<QPushButton>(dialog_.get(), ids::kRxUpgradeStart)->isEnabled());
  // The file is removed between choosing and starting: the start button is already enabled, and
  // only opening the file can fail.
  QVERIFY(QFile::remove(path));
  dialog_->OnUpgrade();

  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(dialog_.get()).size(), 1, 5000);
  QMessageBox* box = OpenBoxes(dialog_.get()).first();
  QCOMPARE(box->text(), FileCannotBeOpenedText(path));
  // The title differs from the "Upgrade Result" used for outcomes reported by the device.
  QCOMPARE(box->windowTitle(), QStringLiteral("Rx Upgrade"));
  QTRY_VERIFY_WITH_TIMEOUT(!dialog_->IsUploading(), 5000);
  // No request of any code, not just no chunk: the file is opened before the device is contacted.
  QVERIFY(Sim().Requests(kDevice).empty());
  QVERIFY(Label()->text().isEmpty());

  // The message does not hold up the dialog, which closes as usual.
  QSignalSpy finished(dialog_.get(), &QDialog::finished);
  // The message box is still open at this point, and finished must come before reject() returns.
  dialog_->reject();
  QCOMPARE(finished.count(), 1);
}

void RxUpgradeTest::UnlistedStateShowsNothingAndAllowsAnotherTry() {
  sim::Faults odd;
  odd.refuseChunk = 1;
  // A refusal like the one with code 242, but with a code that has no message, so the upload ends
  // without a box.
  odd.refuseCode = 7;
  Sim().SetFaults(kDevice, odd);
  // Two chunks, 8192 and 1808 bytes. Their first bytes are 6 and 13, so swapping them would show
  // in the comparison at the end.
  const QByteArray image = FirmwareImage(10000, 6);
  const QString path = File("odd.pkg", image);
  ChooseAndStart(path);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog_->IsUploading(), 15000);
  QCOMPARE(Requests(37), 2);
  QCOMPARE(Requests(39), 0);
  // Several polls later there is still no box, and the label keeps its text.
  QSignalSpy texts(dialog_.get(), &CUpgradeDialog::StatusTextChanged);
  const QString label = Label()->text();
  QTest::qWait(1600);
  QVERIFY(OpenBoxes(dialog_.get()).isEmpty());
  QCOMPARE(Label()->text(), label);
  QCOMPARE(texts.count(), 0);

  // Without the fault, the start button alone is enough: the path chosen earlier is still in use.
  Sim().SetFaults(kDevice, sim::Faults{});
  QTest::mouseClick(Control<QPushButton>(dialog_.get(), ids::kRxUpgradeStart), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(dialog_.get()).size(), 1, 15000);
  QCOMPARE(OpenBoxes(dialog_.get()).first()->text(),
           QStringLiteral("Firmware Upgrade Is Success!"));
  const std::vector<uint8_t> received = Sim().ReceivedImage(kDevice);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(received.data()), qsizetype(received.size())),
           image);
}

void RxUpgradeTest::ReceiverDotsGoUpToSeventeen() {
  sim::Faults installing;
  // The device goes on reporting an installation in progress until the faults are cleared.
  installing.statusForever = 1;
  Sim().SetFaults(kDevice, installing);
  QSignalSpy texts(dialog_.get(), &CUpgradeDialog::StatusTextChanged);
  ChooseAndStart(File("dots.pkg", FirmwareImage(1000, 7)));
  const QString seventeen = QStringLiteral("Upgrading") + QString(17, QLatin1Char('.'));
  // Built anew from the spy at each call, so polling it sees the latest texts. Repeats are dropped
  // because one text may be signalled several times.
  auto shown = [&] {
    QStringList all;
    for (const QList<QVariant>& arguments : texts) all << arguments.at(0).toString();
    return WithoutRepeats(all);
  };
  // Waits for a text after the one with seventeen dots, so that the return to no dots is in the
  // list as well.
  QTRY_VERIFY_WITH_TIMEOUT(shown().contains(seventeen) && shown().last() != seventeen, 30000);
  const QStringList seen = shown();
  // Texts from the upload come before this one, so the dots are counted from here.
  const qsizetype first = seen.indexOf(QStringLiteral("Upgrading"));
  QVERIFY(first >= 0);
  for (int dots = 0; dots <= 17; ++dots) {
    QCOMPARE(seen[first + dots], QStringLiteral("Upgrading") + QString(dots, QLatin1Char('.')));
  }
  // Entries first + 0 to first + 17 hold 0 to 17 dots; the next one starts over with none.
  QCOMPARE(seen[first + 18], QStringLiteral("Upgrading"));

  Sim().SetFaults(kDevice, sim::Faults{});
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(dialog_.get()).size(), 1, 15000);
  QCOMPARE(OpenBoxes(dialog_.get()).first()->text(),
           QStringLiteral("Firmware Upgrade Is Success!"));
}

void RxUpgradeTest::DialogTornDownDuringAnUploadWaitsForIt() {
  sim::Faults slow;
  slow.delayMs = 800;
  Sim().SetFaults(kDevice, slow);
  const QByteArray image = FirmwareImage(10000, 8);
  ChooseAndStart(File("torn.pkg", image));
  QVERIFY(dialog_->IsUploading());
  // One chunk has arrived and, with 800 ms per answer, the rest of the upload is still to come, so
  // the dialog is destroyed in the middle of it.
  QTRY_VERIFY_WITH_TIMEOUT(!Sim().ReceivedChunks(kDevice).empty(), 5000);
  // The thread writes into the dialog until the upload ends; the dialog
  // must outlast it.
  dialog_.reset();
  // dialog_ is null from here on, so only the simulator is asked. The complete image and a status
  // query show that the upload ran to its end instead of being cut off.
  const std::vector<uint8_t> received = Sim().ReceivedImage(kDevice);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(received.data()), qsizetype(received.size())),
           image);
  QVERIFY(Requests(39) >= 1);
}

void RxUpgradeTest::ClosingWhileInstallingAsksAndStopsTheStatusLoop() {
  sim::Faults installing;
  installing.statusForever = 1;
  Sim().SetFaults(kDevice, installing);
  QSignalSpy finished(dialog_.get(), &QDialog::finished);
  const QByteArray image = FirmwareImage(10000, 9);
  ChooseAndStart(File("closing.pkg", image));
  // This text shows that the chunks are through and the status loop has begun, the phase in which
  // closing asks a question.
  QTRY_VERIFY_WITH_TIMEOUT(Label()->text().startsWith(QStringLiteral("Upgrading")), 15000);

  // Asked first; "No" keeps the dialog and the status loop going.
  dialog_->reject();
  // The question is open when reject() returns; it does not block the caller.
  QCOMPARE(OpenBoxes(dialog_.get()).size(), 1);
  QMessageBox* question = OpenBoxes(dialog_.get()).first();
  QCOMPARE(question->text(), CUpgradeDialog::CloseWhileInstallingText());
  QVERIFY(question->text().contains(QStringLiteral("may still be flashing")));
  question->button(QMessageBox::No)->click();
  const int queries = Requests(39);
  // A count above the one taken after "No" proves that the loop still polls.
  QTRY_VERIFY_WITH_TIMEOUT(Requests(39) > queries, 5000);
  QVERIFY(dialog_->isVisible());
  QVERIFY(dialog_->IsUploading());
  QCOMPARE(finished.count(), 0);

  // "Yes" stops the status loop, and the dialog closes once it has.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  // Escape takes the same way as reject(). Exactly one visible box means that the first question
  // is gone and a new one has been asked.
  QCOMPARE(OpenBoxes(dialog_.get()).size(), 1);
  OpenBoxes(dialog_.get()).first()->button(QMessageBox::Yes)->click();
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
  QVERIFY(!dialog_->IsUploading());
  QVERIFY(!dialog_->isVisible());
  // The count must stand still for 700 ms after closing, or the loop would have outlived the
  // dialog's end.
  const int atClose = Requests(39);
  QTest::qWait(700);
  QCOMPARE(Requests(39), atClose);
  // Every chunk went out whole before the installation began.
  const std::vector<uint8_t> received = Sim().ReceivedImage(kDevice);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(received.data()), qsizetype(received.size())),
           image);
}

void RxUpgradeTest::InstallLimitEndsAnEndlessInstallationInWords() {
  sim::Faults installing;
  installing.statusForever = 1;
  Sim().SetFaults(kDevice, installing);
  // The simulated installation has no end of its own, so only this limit can finish the upload.
  dialog_->SetInstallLimit(1500);
  ChooseAndStart(File("endless.pkg", FirmwareImage(1000, 10)));
  QTRY_COMPARE_WITH_TIMEOUT(OpenBoxes(dialog_.get()).size(), 1, 15000);
  QMessageBox* box = OpenBoxes(dialog_.get()).first();
  QCOMPARE(box->windowTitle(), QStringLiteral("Upgrade Result"));
  // The expected words come from the same lookup by state, so the test follows a change of
  // wording.
  QCOMPARE(box->text(), QString::fromUtf8(UpgradeOutcomeText(kStateInstallTimedOut)));
  QCOMPARE(box->icon(), QMessageBox::Critical);
  QCOMPARE(dialog_->LastOutcome(), kStateInstallTimedOut);
  // Polled, because the box may be up before the upload has wound down.
  QTRY_VERIFY_WITH_TIMEOUT(!dialog_->IsUploading(), 5000);
}

QTEST_MAIN(RxUpgradeTest)
#include "rx_upgrade_test.moc"
