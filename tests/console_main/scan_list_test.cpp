// Start Scan against simulated devices: the names and counts it lists, the
// progress bar, and Start Scan coming back when the scan is over.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

#include "commands/common_commands.h"
#include "console/control_ids.h"
#include "console/scan_page.h"
#include "link/link_config.h"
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
    page_->ShowDeviceCount(zentrel::kKindTransmitter, 9);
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

  // A scan that finds nothing says below the lists what to check, naming
  // this computer's address and the ports it listens on; the counts stay 0.
  // The next scan that finds something takes the line away.
  void ScanThatFindsNothingSaysWhatToCheck() {
    zentrel::sim::Faults quiet;
    quiet.silent = true;
    for (int i = 0; i < link_.Sim().DeviceCount(); ++i) link_.Sim().SetFaults(i, quiet);
    FindControl<QLineEdit>(page_, ids::kScanTime)->setText(QStringLiteral("1"));
    auto* start = FindControl<QPushButton>(page_, ids::kStartScan);
    auto* hint = page_->findChild<QLabel*>(QStringLiteral("nothingFound"));
    QVERIFY(hint != nullptr);
    QVERIFY(!hint->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
    for (int i = 0; i < link_.Sim().DeviceCount(); ++i)
      link_.Sim().SetFaults(i, zentrel::sim::Faults{});

    QVERIFY(hint->isVisible());
    const QString text = hint->text();
    QVERIFY2(text.contains(QStringLiteral("127.0.0.1")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("UDP port %1").arg(zentrel::LinkHostUdpPort())),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("TCP port %1").arg(zentrel::LinkHostTcpPort())),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("adapter")) && text.contains(QStringLiteral("cabling")) &&
            text.contains(QStringLiteral("firewall")));
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kTxGroup)->title(), QStringLiteral("Tx Device: 0"));
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kRxGroup)->title(), QStringLiteral("Rx Device: 0"));
    // Below the lists.
    auto* output = FindControl<QGroupBox>(page_, ids::kTxGroup)->parentWidget();
    QVERIFY(hint->geometry().top() > output->geometry().bottom());

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!hint->isVisible());  // gone as soon as the next scan starts
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
    QVERIFY(!hint->isVisible());
  }

  // A command to a device that does not answer holds DataIo for its whole
  // answer window (about ten seconds).  A scan that ends meanwhile gives
  // Start Scan back at its own end, not at the command's.
  void StartScanComesBackWhileACommandWaitsOnASilentDevice() {
    zentrel::sim::Faults quiet;
    quiet.silent = true;
    link_.Sim().SetFaults(2, quiet);
    link_.Sim().ClearRequests(2);
    std::atomic<bool> commandEnded{false};
    std::thread command([&] {
      uint16_t groupId = 0;
      zentrel::RxGetGroupId(link_.Sim().State(2).record.deviceIp, &groupId);
      commandEnded = true;
    });
    // The request is on the wire, so the command holds DataIo from here on.
    QTRY_VERIFY_WITH_TIMEOUT(!link_.Sim().Requests(2).empty(), 5000);

    FindControl<QLineEdit>(page_, ids::kScanTime)->setText(QStringLiteral("1"));
    auto* start = FindControl<QPushButton>(page_, ids::kStartScan);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled() || commandEnded, kScanEndsWithinMs);
    const bool cameBackFirst = start->isEnabled() && !commandEnded;
    command.join();
    link_.Sim().SetFaults(2, zentrel::sim::Faults{});
    QVERIFY2(cameBackFirst, "Start Scan waited for the command to a silent device");
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
  }

 private:
  zentrel::test::Loopback link_;
  CZentrelDlg* page_ = nullptr;
};

QTEST_MAIN(ScanListTest)
#include "scan_list_test.moc"
