// The status monitor on the Tx setup page against a simulated transmitter:
// the labels, the action buttons that follow the link, and the stop and
// start protocol.
#include <QtTest>

#include "commands/common_commands.h"
#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

using Bench = PageBench<IPTV_Tx_SetupDlg>;

// Waits until the monitor has begun `cycles` more cycles, so that what the
// cycle before them found is on the page.
bool WaitForCycles(Bench& bench, int cycles) {
  const int start = CountCode(bench.sim(), 0, 13);
  const bool seen =
      QTest::qWaitFor([&] { return CountCode(bench.sim(), 0, 13) >= start + cycles; }, 10000);
  QTest::qWait(50);
  return seen;
}

void SetLan(Bench& bench, int lanStatus) {
  bench.sim().ModifyState(0, [lanStatus](sim::DeviceState& s) { s.lanStatus = lanStatus; });
}

}  // namespace

class TxMonitorTest : public QObject {
  Q_OBJECT
 private slots:
  void LinkStatusDecidesTheActionButtons();
  void StopThenStartLeavesExactlyOneMonitor();
  void StoppedMonitorDoesNotUndoWhatCameAfter();
  void APageLeftDuringItsReadsPollsNothing();
  void ARebootEndingOnAPageLeftPollsNothing();
};

// The operator picks a transmitter and leaves the page before its settings
// have been read.  The reads end and are shown, but no monitor polls the
// device until the page is shown again.
void TxMonitorTest::APageLeftDuringItsReadsPollsNothing() {
  Bench bench;
  QVERIFY(bench.Start());
  sim::Faults slow;
  slow.delayMs = 100;  // the twelve reads outlast the page's departure
  bench.sim().SetFaults(0, slow);
  bench.PickNoWait(0);
  QVERIFY(bench.page().Busy());
  QVERIFY(bench.page().OnKillActive());
  QVERIFY(bench.WaitIdle());
  QCOMPARE(bench.page().Settings().groupId.read, true);
  bench.sim().SetFaults(0, sim::Faults{});
  // A monitor's first cycle polls at once; two seconds hold two cycles.
  QTest::qWait(2000);
  QCOMPARE(CountCode(bench.sim(), 0, 13), 0);
  QCOMPARE(CountCode(bench.sim(), 0, 15), 0);
  QCOMPARE(CountCode(bench.sim(), 0, 17), 0);
  QCOMPARE(bench.page().MonitorCount(), 0);
  QVERIFY(bench.ActionButtonsEnabled(false));

  // Shown again, the page polls its device.
  bench.page().OnSetActive();
  QCOMPARE(bench.page().SelectedIndex(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QVERIFY(CountCode(bench.sim(), 0, 13) > 0);
}

// The same for the end of a reboot's countdown, which restarts the monitor
// of a page that is shown.
void TxMonitorTest::ARebootEndingOnAPageLeftPollsNothing() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  bench.Click(ids::kTxReboot);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot(10)"), 3000);
  QVERIFY(bench.page().OnKillActive());
  // The countdown goes on while the page is hidden, and ends.
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"), 20000);
  QCOMPARE(CountCode(bench.sim(), 0, kCodeReboot), 1);
  bench.sim().ClearRequests(0);
  QTest::qWait(2000);
  QCOMPARE(CountCode(bench.sim(), 0, 13), 0);
  QCOMPARE(bench.page().MonitorCount(), 0);

  bench.page().OnSetActive();
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QVERIFY(CountCode(bench.sim(), 0, 13) > 0);
}

void TxMonitorTest::LinkStatusDecidesTheActionButtons() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QCOMPARE(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Up"));
  QCOMPARE(bench.Text(ids::kTxLockLabel), QStringLiteral("Lock"));
  QCOMPARE(bench.Text(ids::kTxHdcpLabel), QStringLiteral("Off"));

  // 2 is a link that is up, but only 1 opens the buttons; 2 leaves them.
  SetLan(bench, 2);
  QVERIFY(WaitForCycles(bench, 2));
  QCOMPARE(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Up"));
  QVERIFY(bench.ActionButtonsEnabled(true));

  SetLan(bench, 0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(false), 5000);
  QCOMPARE(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Down"));

  SetLan(bench, 2);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Up"), 5000);
  QVERIFY(WaitForCycles(bench, 1));
  QVERIFY(bench.ActionButtonsEnabled(false));

  SetLan(bench, 1);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  bench.sim().ModifyState(0, [](sim::DeviceState& s) {
    s.videoLockMode = 0;
    s.hdcpMode = 1;
  });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxHdcpLabel), QStringLiteral("On"), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxLockLabel), QStringLiteral("Unlock"), 5000);

  // A failed poll shows the zero states and closes the buttons.
  sim::Faults refuse;
  refuse.answerCode = kCodeRefused;
  bench.sim().SetFaults(0, refuse);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(false), 5000);
  QCOMPARE(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Down"));
  QCOMPARE(bench.Text(ids::kTxLockLabel), QStringLiteral("Unlock"));
  QCOMPARE(bench.Text(ids::kTxHdcpLabel), QStringLiteral("Off"));
}

void TxMonitorTest::StopThenStartLeavesExactlyOneMonitor() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  // Stop and start at once, twice: the stopped monitors are still in their
  // cycle when the new ones start.
  bench.page().StopStatusMonitor();
  bench.page().StartStatusMonitor();
  bench.page().StartStatusMonitor();
  QCOMPARE(bench.page().MonitorCount(), 1);
  QTest::qWait(1500);  // the stopped monitors finish their cycle
  bench.sim().ClearRequests(0);
  QTest::qWait(3000);
  // One monitor polls about three times in three seconds; two would poll
  // about six times.
  const int polls = CountCode(bench.sim(), 0, 13);
  QVERIFY2(polls >= 2 && polls <= 4, qPrintable(QStringLiteral("%1 polls").arg(polls)));

  bench.page().StopStatusMonitor();
  QCOMPARE(bench.page().MonitorCount(), 0);
  QTest::qWait(1500);
  bench.sim().ClearRequests(0);
  QTest::qWait(2500);
  QCOMPARE(CountCode(bench.sim(), 0, 13), 0);
}

void TxMonitorTest::StoppedMonitorDoesNotUndoWhatCameAfter() {
  Bench bench;
  QVERIFY(bench.Start());
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  // Slow answers, and a stop right after a cycle has begun: the monitor
  // still has two reads to make when a worker closes the buttons.
  sim::Faults slow;
  slow.delayMs = 700;
  bench.sim().SetFaults(0, slow);
  const int polls = CountCode(bench.sim(), 0, 13);
  QVERIFY(QTest::qWaitFor([&] { return CountCode(bench.sim(), 0, 13) > polls; }, 10000));
  bench.page().StopStatusMonitor();
  bench.page().DisableButtonsForAction(true);

  QTest::qWait(3000);  // the cycle ends and finds the link up
  QVERIFY(bench.ActionButtonsEnabled(false));
}

QTEST_MAIN(TxMonitorTest)
#include "tx_monitor_test.moc"
