// Rebooting a receiver whose reboot command fails: all four buttons close,
// the countdown runs anyway, and a new monitor takes over.
#include <QtTest>

#include "button_text_log.h"
#include "console/rx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

// The one test drives a simulated receiver through a refused reboot. It waits for the monitor to
// open the buttons, makes the simulator refuse requests, then clicks Reboot and follows the button
// text down. Faults are lifted in mid-countdown, since the buttons reopen only after a successful
// poll.
class RxRebootTest : public QObject {
  Q_OBJECT
 private slots:
  void FailedRebootStillCountsDown();
};

void RxRebootTest::FailedRebootStillCountsDown() {
  PageBench<IPTV_Rx_SetupDlg> bench;
  QVERIFY(bench.Start());
  const int rx = 1;
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  sim::Faults refuse;
  refuse.answerCode = kCodeRefused;
  bench.sim().SetFaults(rx, refuse);
  bench.sim().ClearRequests(rx);
  ButtonTextLog log(bench.Control<QAbstractButton>(ids::kRxReboot), &bench.page());
  bench.Click(ids::kRxReboot);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxReboot), QStringLiteral("Reboot(10)"), 3000);
  QVERIFY(bench.ActionButtonsEnabled(false));
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxReboot), QStringLiteral("Reboot(5)"), 10000);
  // Checked halfway through the countdown: the refused command went out once and was not repeated.
  QCOMPARE(CountCode(bench.sim(), rx, 240), 1);
  bench.sim().SetFaults(rx, sim::Faults{});

  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxReboot), QStringLiteral("Reboot"), 10000);
  // The log was attached before the click, so it starts with the plain caption.
  QCOMPARE(log.Texts(),
           QStringList{QStringLiteral("Reboot")} + CountdownTexts(QStringLiteral("Reboot")));
  QCOMPARE(bench.page().MonitorCount(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
}

QTEST_MAIN(RxRebootTest)
#include "rx_reboot_test.moc"
