// An empty scan time box still scans, for one second.
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "console/control_ids.h"
#include "console/scan_page.h"
#include "sim_devices.h"

namespace ids = zentrel::ids;
using zentrel::FindControl;

// Puts one simulated receiver on the loopback link for the whole class, then empties the scan time
// box, clicks Start Scan and waits for the button to be enabled again. The link must be up before
// the click and is stopped after the last test. The result is judged by the queries the simulator
// counted, the positions the bar went through and the names and counts listed.
class ScanTimeTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    std::string error;
    QVERIFY2(link_.Start(zentrel::test::NamedDevices({{"Only Rx", false}}), &error), error.c_str());
  }
  void cleanupTestCase() { link_.Stop(); }

  void EmptyScanTimeGivesAOneSecondScan() {
    CZentrelDlg page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    FindControl<QLineEdit>(&page, ids::kScanTime)->clear();
    auto* progress = FindControl<QProgressBar>(&page, ids::kScanProgress);
    auto* start = FindControl<QPushButton>(&page, ids::kStartScan);
    // The spy and the query count are taken before the click, so they cover this scan from its
    // first step.
    QSignalSpy positions(progress, &QProgressBar::valueChanged);
    const int queriesBefore = link_.Sim().QueriesSeen();

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 30000);

    // Three query cycles for the scan, two ticks for the monitor.
    QCOMPARE(link_.Sim().QueriesSeen() - queriesBefore, 3);
    QCOMPARE(progress->maximum(), 1);
    QList<int> seen;
    for (const QList<QVariant>& signal : positions) seen << signal.at(0).toInt();
    // valueChanged reports changes only, so a one-second scan leaves just the step to 1 and the
    // return to 0.
    QCOMPARE(seen, (QList<int>{1, 0}));
    QCOMPARE(FindControl<QPlainTextEdit>(&page, ids::kRxOutput)->toPlainText(),
             QStringLiteral("Only Rx\n"));
    QCOMPARE(FindControl<QGroupBox>(&page, ids::kRxGroup)->title(), QStringLiteral("Rx Device: 1"));
    QCOMPARE(FindControl<QGroupBox>(&page, ids::kTxGroup)->title(), QStringLiteral("Tx Device: 0"));
    // The box itself is left as the operator left it.
    QCOMPARE(FindControl<QLineEdit>(&page, ids::kScanTime)->text(), QString());
  }

 private:
  zentrel::test::Loopback link_;
};

QTEST_MAIN(ScanTimeTest)
#include "scan_time_test.moc"
