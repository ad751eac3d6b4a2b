// The setup pages do their device work off the GUI thread: a silent device
// leaves the window answering, picking another device or closing ends the
// work at once; an Update tells what it wrote or why not, and refuses values
// the device cannot hold; a countdown belongs to its device.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "console/setup_page_address_field.h"
#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

using Bench = PageBench<IPTV_Tx_SetupDlg>;

LoopbackOptions TwoTransmitters() {
  LoopbackOptions options;
  options.transmitters = 2;
  options.receivers = 0;
  options.logSink = LogSink::None;
  return options;
}

QLabel* WorkNote(Bench& bench) {
  return bench.page().findChild<QLabel*>(QStringLiteral("workNote"));
}

}  // namespace

class PageWorkTest : public QObject {
  Q_OBJECT
 private slots:
  void SilentDeviceLeavesThePageAnsweringAndAnotherPickEndsTheWork();
  void ClosingEndsTheWorkOnASilentDevice();
  void UpdateSaysWhatItWrote();
  void FailedUpdateNamesTheCauseAndMarksWhatWasNotWritten();
  void ValuesTheDeviceCannotHoldAreRefusedBeforeSending_data();
  void ValuesTheDeviceCannotHoldAreRefusedBeforeSending();
};

void PageWorkTest::SilentDeviceLeavesThePageAnsweringAndAnotherPickEndsTheWork() {
  Bench bench;
  QVERIFY(bench.Start(TwoTransmitters()));
  sim::Faults silent;
  silent.silent = true;
  bench.sim().SetFaults(0, silent);
  bench.sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 222; });

  // The pick returns at once; the page shows that it works.
  bench.PickNoWait(0);
  QVERIFY(bench.page().Busy());
  QVERIFY(bench.ActionButtonsEnabled(false));
  QCOMPARE(bench.page().cursor().shape(), Qt::BusyCursor);
  QVERIFY(WorkNote(bench)->isVisibleTo(&bench.page()));
  QCOMPARE(WorkNote(bench)->text(), QStringLiteral("Reading 127.0.1.1..."));
  // The GUI thread runs events while the reads wait for the device.
  bool timerRan = false;
  QTimer::singleShot(50, [&] { timerRan = true; });
  QTRY_VERIFY_WITH_TIMEOUT(timerRan, 2000);
  QVERIFY(bench.page().Busy());

  // Picking the other device ends the silent one's work; the other one's
  // twelve reads go through well before a single silent read would end
  // (9.9 s), and only its values are shown.
  QVERIFY(bench.Selector()->isEnabled());
  bench.PickNoWait(1);
  QTRY_VERIFY_WITH_TIMEOUT(!bench.page().Busy(), 8000);
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("222"));
  QCOMPARE(bench.Text(ids::kTxNameLabel), QStringLiteral("TX-02"));
  QCOMPARE(bench.Text(ids::kTxIpLabel), QStringLiteral("127.0.1.2"));
  QCOMPARE(bench.page().cursor().shape(), Qt::ArrowCursor);
  QVERIFY(!WorkNote(bench)->isVisibleTo(&bench.page()));
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  // The silent device's page work was given up: no later request went to it
  // beyond the one in flight.
  const int toSilent = static_cast<int>(PageRequests(bench.sim(), 0).size());
  QTest::qWait(1500);
  QCOMPARE(static_cast<int>(PageRequests(bench.sim(), 0).size()), toSilent);
}

void PageWorkTest::ClosingEndsTheWorkOnASilentDevice() {
  auto bench = std::make_unique<Bench>();
  QVERIFY(bench->Start(TwoTransmitters()));
  sim::Faults silent;
  silent.silent = true;
  bench->sim().SetFaults(0, silent);
  bench->PickNoWait(0);
  QVERIFY(bench->page().Busy());
  QTest::qWait(300);
  // As the window closes: the page shuts down and goes, its workers joined.
  QElapsedTimer clock;
  clock.start();
  bench.reset();
  QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void PageWorkTest::UpdateSaysWhatItWrote() {
  Bench bench;
  QVERIFY(bench.Start(TwoTransmitters()));
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  bench.Control<QLineEdit>(ids::kTxGroupId)->setText(QStringLiteral("1234"));
  bench.Control<QLineEdit>(ids::kTxFhdBitrate)->setText(QStringLiteral("12000"));
  bench.Click(ids::kTxUpdate);
  QCOMPARE(bench.page().StatusText(), QStringLiteral("Updated: group ID, FHD bitrate."));
  QCOMPARE(bench.sim().State(0).groupId, uint16_t{1234});

  bench.Click(ids::kTxUpdate);
  QVERIFY2(bench.page().StatusText().startsWith(QStringLiteral("Nothing to update")),
           qPrintable(bench.page().StatusText()));
}

void PageWorkTest::FailedUpdateNamesTheCauseAndMarksWhatWasNotWritten() {
  Bench bench;
  QVERIFY(bench.Start(TwoTransmitters()));
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  auto* groupEdit = bench.Control<QLineEdit>(ids::kTxGroupId);
  auto* fhdEdit = bench.Control<QLineEdit>(ids::kTxFhdBitrate);
  groupEdit->setText(QStringLiteral("1234"));
  fhdEdit->setText(QStringLiteral("12000"));
  sim::Faults refusing;
  refusing.answerCode = 0xFFFE;
  bench.sim().SetFaults(0, refusing);
  // Called directly: the refused monitor polls may have disabled the button.
  bench.page().OnUpdate();
  QVERIFY(bench.WaitIdle());
  QCOMPARE(bench.page().StatusText(),
           QStringLiteral("Group ID not written to 127.0.1.1: the device refused the command. "
                          "Not written (marked): group ID, FHD bitrate."));
  // The edits stay on screen, marked as not stored.
  QCOMPARE(groupEdit->text(), QStringLiteral("1234"));
  QCOMPARE(fhdEdit->text(), QStringLiteral("12000"));
  QVERIFY(groupEdit->property("unwritten").toBool());
  QVERIFY(fhdEdit->property("unwritten").toBool());
  QVERIFY(!bench.Control<QLineEdit>(ids::kTxNameEdit)->property("unwritten").toBool());

  // Once the device takes them, the marks go.
  bench.sim().SetFaults(0, sim::Faults{});
  bench.page().OnUpdate();
  QVERIFY(bench.WaitIdle());
  QCOMPARE(bench.page().StatusText(), QStringLiteral("Updated: group ID, FHD bitrate."));
  QCOMPARE(bench.sim().State(0).groupId, uint16_t{1234});
  QVERIFY(!groupEdit->property("unwritten").toBool());
  QVERIFY(!fhdEdit->property("unwritten").toBool());
}

void PageWorkTest::ValuesTheDeviceCannotHoldAreRefusedBeforeSending_data() {
  QTest::addColumn<int>("control");
  QTest::addColumn<int>("octet");  // -1: a line edit, else the octet of an address field
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("message");
  QTest::newRow("FHD bitrate") << int{ids::kTxFhdBitrate} << -1 << QStringLiteral("70000")
                               << QStringLiteral("FHD bitrate must be 0 to 65535 Kbps.");
  QTest::newRow("SD bitrate") << int{ids::kTxSdBitrate} << -1 << QStringLiteral("99999")
                              << QStringLiteral("SD bitrate must be 0 to 65535 Kbps.");
  QTest::newRow("IP octet") << int{ids::kTxIpField} << 3 << QStringLiteral("999")
                            << QStringLiteral("IP: octet 4 must be 0 to 255.");
}

void PageWorkTest::ValuesTheDeviceCannotHoldAreRefusedBeforeSending() {
  QFETCH(int, control);
  QFETCH(int, octet);
  QFETCH(QString, typed);
  QFETCH(QString, message);
  Bench bench;
  QVERIFY(bench.Start(TwoTransmitters()));
  // A static address: with DHCP on its fields cannot be typed in.
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.dhcp = 0; });
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  const sim::DeviceState before = bench.sim().State(0);
  const size_t sent = PageRequests(bench.sim(), 0).size();
  // Typed as the operator types, so that the field's own checks apply.
  QLineEdit* edit = octet < 0 ? bench.Control<QLineEdit>(control)
                              : bench.Control<AddressField>(control)->Octet(octet);
  edit->clear();
  QTest::keyClicks(edit, typed);
  QCOMPARE(edit->text(), typed);
  bench.Control<QLineEdit>(ids::kTxGroupId)->setText(QStringLiteral("77"));
  bench.Click(ids::kTxUpdate);
  QCOMPARE(bench.page().StatusText(), QStringLiteral("Nothing was sent to 127.0.1.1. ") + message);
  QCOMPARE(PageRequests(bench.sim(), 0).size(), sent);
  QCOMPARE(bench.sim().State(0).groupId, before.groupId);
}

QTEST_MAIN(PageWorkTest)
#include "page_work_test.moc"
