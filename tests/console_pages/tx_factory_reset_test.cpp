// Factory reset of a transmitter: the countdown, then the wait until the
// device reports its link up (status 1 exactly), then its settings read and
// shown again and a new monitor.
#include <QtTest>

#include "button_text_log.h"
#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

class TxFactoryResetTest : public QObject {
  Q_OBJECT
 private slots:
  void WaitsForLinkStatusOneThenReadsTheDeviceAgain();
};

void TxFactoryResetTest::WaitsForLinkStatusOneThenReadsTheDeviceAgain() {
  PageBench<IPTV_Tx_SetupDlg> bench;
  QVERIFY(bench.Start());
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 999; });
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("999"));
  bench.sim().ClearRequests(0);

  ButtonTextLog log(bench.Control<QAbstractButton>(ids::kTxFactoryReset), &bench.page());
  QVERIFY(bench.ClickFactoryReset(true).shown);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(false), 3000);
  // The device restores its settings; it comes back with a link that is
  // up but not yet reported as 1.
  QTRY_COMPARE_WITH_TIMEOUT(bench.sim().State(0).groupId, uint16_t{0}, 5000);
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.lanStatus = 2; });

  // The button reads "Factory Reset" before the countdown starts too: wait
  // for the countdown first, so a slow worker is not mistaken for a finished one.
  QTRY_VERIFY_WITH_TIMEOUT(log.Texts().size() > 1, 5000);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxFactoryReset), QStringLiteral("Factory Reset"),
                            20000);
  QCOMPARE(log.Texts(), QStringList{QStringLiteral("Factory Reset")} +
                            CountdownTexts(QStringLiteral("Factory Reset")));

  const int polls = CountCode(bench.sim(), 0, 13);
  QTest::qWait(3000);
  QVERIFY(CountCode(bench.sim(), 0, 13) >= polls + 2);  // still waiting, once a second
  QCOMPARE(CountCode(bench.sim(), 0, 31), 0);           // and nothing read yet
  QVERIFY(bench.ActionButtonsEnabled(false));
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("999"));

  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.lanStatus = 1; });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxGroupId), QStringLiteral("0"), 5000);
  auto requests = PageRequests(bench.sim(), 0);
  QCOMPARE(Codes(requests),
           (QList<uint32_t>{35, 31, 21, 25, 19, 23, 265, 265, 265, 267, 269, 27, 271}));
  QCOMPARE(bench.page().MonitorCount(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
}

QTEST_MAIN(TxFactoryResetTest)
#include "tx_factory_reset_test.moc"
