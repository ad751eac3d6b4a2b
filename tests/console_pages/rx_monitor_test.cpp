// The Rx page's "Tx Device IP:" label: filled by the status monitor alone,
// shown on the first cycle with the link up, kept while the link is down.
#include <QtTest>

#include "console/rx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

using Bench = PageBench<IPTV_Rx_SetupDlg>;
constexpr int kRx = 2;  // after two transmitters

bool WaitForCycles(Bench& bench, int cycles) {
  const int start = CountCode(bench.sim(), kRx, 13);
  const bool seen =
      QTest::qWaitFor([&] { return CountCode(bench.sim(), kRx, 13) >= start + cycles; }, 10000);
  QTest::qWait(50);
  return seen;
}

}  // namespace

class RxMonitorTest : public QObject {
  Q_OBJECT
 private slots:
  void FeedingTransmitterFollowsTheLinkAndTheGroup();
};

void RxMonitorTest::FeedingTransmitterFollowsTheLinkAndTheGroup() {
  Bench bench;
  LoopbackOptions options;
  options.transmitters = 2;
  options.receivers = 1;
  QVERIFY(bench.Start(options));
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 1; });
  bench.sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 2; });
  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) {
    s.groupId = 1;
    s.lanStatus = 0;
  });

  // With the link down the label stays at what the monitor first showed,
  // although the receiver follows a transmitter.
  bench.Pick(0);
  QVERIFY(WaitForCycles(bench, 2));
  QCOMPARE(bench.Text(ids::kRxTxIpLabel), QStringLiteral("0.0.0.0"));
  QCOMPARE(bench.Text(ids::kRxLanLabel), QStringLiteral("Link Down"));

  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) { s.lanStatus = 1; });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxTxIpLabel), QStringLiteral("127.0.1.1"), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);

  // The operator points the receiver at the other transmitter.
  bench.Control<QLineEdit>(ids::kRxGroupId)->setText(QStringLiteral("2"));
  bench.Click(ids::kRxUpdate);
  QCOMPARE(bench.sim().State(kRx).groupId, uint16_t{2});
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxTxIpLabel), QStringLiteral("127.0.1.2"), 5000);

  // Following no transmitter shows 0.0.0.0.
  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) { s.groupId = 9; });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxTxIpLabel), QStringLiteral("0.0.0.0"), 5000);
  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) { s.groupId = 1; });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxTxIpLabel), QStringLiteral("127.0.1.1"), 5000);

  // Link down, or polls failing: the label keeps the last address.
  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) {
    s.lanStatus = 0;
    s.groupId = 2;
  });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxLanLabel), QStringLiteral("Link Down"), 5000);
  QVERIFY(WaitForCycles(bench, 2));
  QCOMPARE(bench.Text(ids::kRxTxIpLabel), QStringLiteral("127.0.1.1"));

  bench.sim().ModifyState(kRx, [](sim::DeviceState& s) { s.lanStatus = 1; });
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxTxIpLabel), QStringLiteral("127.0.1.2"), 5000);
  sim::Faults refuse;
  refuse.answerCode = kCodeRefused;
  bench.sim().SetFaults(kRx, refuse);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kRxLanLabel), QStringLiteral("Link Down"), 5000);
  QVERIFY(WaitForCycles(bench, 2));
  QCOMPARE(bench.Text(ids::kRxTxIpLabel), QStringLiteral("127.0.1.2"));
  QVERIFY(bench.ActionButtonsEnabled(false));
}

QTEST_MAIN(RxMonitorTest)
#include "rx_monitor_test.moc"
