// Start Scan against simulated devices: the names and counts it lists, the
// progress bar, and Start Scan coming back when the scan is over.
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

namespace {

// A scan of S seconds takes at least 2 S + 1 seconds; this is far beyond.
constexpr int kScanEndsWithinMs = 30000;
const char kLongName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 bytes, no zero

QStringList Lines(QPlainTextEdit* box) {
  QStringList lines = box->toPlainText().split(QLatin1Char('\n'));
  // Every name ends its line, so the text ends with an empty one.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  lines.sort();
  return lines;
}

}  // namespace

class ScanListTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    std::string error;
    QVERIFY2(link_.Start(zentrel::test::NamedDevices({{"Lobby Tx", true},
                          {kLongName, true},
                          {"Screen 1", false},
                          {"Screen 2", false},
                          {"Screen 3", false}}),
                         &error),
             error.c_str());
  }
  void cleanupTestCase() { link_.Stop(); }

  void init() {
    page_ = new CZentrelDlg;
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_));
  }
  void cleanup() { delete page_; }

  void StartScanListsTheDevicesAndComesBack() {
    auto* start = FindControl<QPushButton>(page_, ids::kStartScan);
    auto* progress = FindControl<QProgressBar>(page_, ids::kScanProgress);
    auto* txBox = FindControl<QPlainTextEdit>(page_, ids::kTxOutput);
    FindControl<QLineEdit>(page_, ids::kScanTime)->setText(QStringLiteral("2"));
    // Left over from before: Start must clear it.
    page_->AppendDeviceLine(ids::kTxOutput, QStringLiteral("stale"));
    page_->SetGroupText(ids::kTxGroup, QStringLiteral("Tx Device: 9"));
    QSignalSpy positions(progress, &QProgressBar::valueChanged);
    const int queriesBefore = link_.Sim().QueriesSeen();

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QCOMPARE(txBox->toPlainText(), QString());
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kTxGroup)->title(), QStringLiteral("Tx Device: 0"));

    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
    QCOMPARE(Lines(txBox), (QStringList{kLongName, "Lobby Tx"}));
    QCOMPARE(Lines(FindControl<QPlainTextEdit>(page_, ids::kRxOutput)),
             (QStringList{"Screen 1", "Screen 2", "Screen 3"}));
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kTxGroup)->title(), QStringLiteral("Tx Device: 2"));
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kRxGroup)->title(), QStringLiteral("Rx Device: 3"));
    // Two seconds: the bar runs 0, 1, 2 and back to 0; five query cycles.
    QCOMPARE(progress->maximum(), 2);
    QCOMPARE(progress->value(), 0);
    QList<int> seen;
    for (const QList<QVariant>& signal : positions) seen << signal.at(0).toInt();
    QCOMPARE(seen, (QList<int>{1, 2, 0}));
    QCOMPARE(link_.Sim().QueriesSeen() - queriesBefore, 5);

    // The registry the setup pages read holds what the page listed, sorted.
    zentrel::DeviceArray transmitters{nullptr, 0};
    zentrel::DeviceInfoGetAll(zentrel::kKindTransmitter, &transmitters);
    QCOMPARE(transmitters.count, 2);
    zentrel::DeviceArrayFree(&transmitters);
  }

  void EachScanStartsFromAnEmptyRegistry() {
    // A receiver that went quiet must not be carried over from the last scan.
    zentrel::sim::Faults quiet;
    quiet.silent = true;
    link_.Sim().SetFaults(2, quiet);
    FindControl<QLineEdit>(page_, ids::kScanTime)->setText(QStringLiteral("1"));
    auto* start = FindControl<QPushButton>(page_, ids::kStartScan);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
    link_.Sim().SetFaults(2, zentrel::sim::Faults{});

    QCOMPARE(Lines(FindControl<QPlainTextEdit>(page_, ids::kRxOutput)),
             (QStringList{"Screen 2", "Screen 3"}));
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kRxGroup)->title(), QStringLiteral("Rx Device: 2"));
    zentrel::DeviceArray receivers{nullptr, 0};
    zentrel::DeviceInfoGetAll(zentrel::kKindReceiver, &receivers);
    QCOMPARE(receivers.count, 2);
    zentrel::DeviceArrayFree(&receivers);
  }

 private:
  zentrel::test::Loopback link_;
  CZentrelDlg* page_ = nullptr;
};

QTEST_MAIN(ScanListTest)
#include "scan_list_test.moc"
