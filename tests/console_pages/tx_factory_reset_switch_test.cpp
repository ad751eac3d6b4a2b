// Picking another transmitter while a factory reset counts down: the worker
// goes on waiting for the device it reset, then reads and shows the device
// picked meanwhile and leaves the monitor running for that one.
#include <QtTest>

#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

class TxFactoryResetSwitchTest : public QObject {
  Q_OBJECT
 private slots:
  void WorkerKeepsItsDeviceAndReadsTheOnePickedMeanwhile();
};

void TxFactoryResetSwitchTest::WorkerKeepsItsDeviceAndReadsTheOnePickedMeanwhile() {
  PageBench<IPTV_Tx_SetupDlg> bench;
  LoopbackOptions options;
  options.transmitters = 2;
  options.receivers = 0;
  QVERIFY(bench.Start(options));
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 7; });
  bench.sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 222; });
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  QVERIFY(bench.ClickFactoryReset(true).shown);
  QTRY_COMPARE_WITH_TIMEOUT(CountCode(bench.sim(), 0, 35), 1, 3000);
  // The reset device stays away (its link is not reported as 1).
  QTRY_COMPARE_WITH_TIMEOUT(bench.sim().State(0).groupId, uint16_t{0}, 3000);
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.lanStatus = 0; });
  // The button reads "Factory Reset" before the countdown starts too: pick
  // the other device only once the countdown shows, so that the wait for its
  // end below cannot pass on the initial text.
  QTRY_VERIFY_WITH_TIMEOUT(
      bench.Text(ids::kTxFactoryReset).startsWith(QStringLiteral("Factory Reset(")), 5000);

  bench.Pick(1);
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("222"));
  // The countdown belongs to the device being reset; it is not drawn on the
  // page of the device picked meanwhile.
  QCOMPARE(bench.Text(ids::kTxFactoryReset), QStringLiteral("Factory Reset"));
  QTest::qWait(1500);
  QCOMPARE(bench.Text(ids::kTxFactoryReset), QStringLiteral("Factory Reset"));
  // The countdown has ended when the worker starts asking the device it
  // reset for its link.
  bench.sim().ClearRequests(0);
  QTRY_VERIFY_WITH_TIMEOUT(CountCode(bench.sim(), 0, 13) >= 1, 20000);
  bench.sim().ClearRequests(0);
  bench.sim().ClearRequests(1);
  QTest::qWait(2500);
  QVERIFY(CountCode(bench.sim(), 0, 13) >= 2);  // the worker polls the device it reset
  QVERIFY(PageRequests(bench.sim(), 0).empty());
  QVERIFY(PageRequests(bench.sim(), 1).empty());

  bench.sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 333; });
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.lanStatus = 1; });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxGroupId), QStringLiteral("333"), 5000);
  QCOMPARE(Codes(PageRequests(bench.sim(), 1)).size(), 12);
  QVERIFY(PageRequests(bench.sim(), 0).empty());
  QCOMPARE(bench.page().MonitorCount(), 1);
  // The monitor polls the device picked last.
  bench.sim().ClearRequests(0);
  bench.sim().ClearRequests(1);
  QTest::qWait(2500);
  QVERIFY(CountCode(bench.sim(), 1, 13) >= 2);
  QCOMPARE(CountCode(bench.sim(), 0, 13), 0);
}

QTEST_MAIN(TxFactoryResetSwitchTest)
#include "tx_factory_reset_switch_test.moc"
