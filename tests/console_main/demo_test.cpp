// The program as a new user meets it with --demo: simulated devices found
// by a scan, the page's lists while switching tabs, and closing mid-scan.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "app_run.h"
#include "console/control_ids.h"

namespace ids = zentrel::ids;
using zentrel::FindControl;

namespace {

constexpr int kScanEndsWithinMs = 30000;

zentrel::ConsoleOptions DemoOptions() {
  zentrel::ConsoleOptions options;
  options.demo = true;
  options.link.logSink = zentrel::LogSink::None;
  return options;
}

QString Title(QWidget* sheet, int id) { return FindControl<QGroupBox>(sheet, id)->title(); }
QString Box(QWidget* sheet, int id) {
  return FindControl<QPlainTextEdit>(sheet, id)->toPlainText();
}

}  // namespace

class DemoTest : public QObject {
  Q_OBJECT
 private slots:
  void DemoScanListsTheSimulatedDevices() {
    CZentrelApp app(DemoOptions());
    QString title;
    QString banner;
    bool bannerVisible = false;
    QString txTitle, rxTitle;
    QStringList txNames, rxNames;
    const int status = zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      title = sheet.windowTitle();
      auto* label = sheet.findChild<QLabel*>(QStringLiteral("banner"));
      banner = label->text();
      bannerVisible = label->isVisible();
      FindControl<QLineEdit>(&sheet, ids::kScanTime)->setText(QStringLiteral("1"));
      auto* start = FindControl<QPushButton>(&sheet, ids::kStartScan);
      QTest::mouseClick(start, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
      txTitle = Title(&sheet, ids::kTxGroup);
      rxTitle = Title(&sheet, ids::kRxGroup);
      txNames = Box(&sheet, ids::kTxOutput).split('\n', Qt::SkipEmptyParts);
      rxNames = Box(&sheet, ids::kRxOutput).split('\n', Qt::SkipEmptyParts);
    });
    QCOMPARE(status, 0);
    QVERIFY(!app.MustEndProcessNow());
    // The title keeps its exact form; the demo says so above the tabs.
    QCOMPARE(title, QStringLiteral("Zentrel tool 2.0 - System IP(127.0.0.1)"));
    QVERIFY(bannerVisible);
    QVERIFY2(
        banner.contains(QStringLiteral("Demo")) && banner.contains(QStringLiteral("simulated")),
        qPrintable(banner));
    QCOMPARE(txTitle, QStringLiteral("Tx Device: 4"));
    QCOMPARE(rxTitle, QStringLiteral("Rx Device: 8"));
    txNames.sort();
    rxNames.sort();
    QCOMPARE(txNames, (QStringList{"Demo Tx 01", "Demo Tx 02", "Demo Tx 03", "Demo Tx 04"}));
    QCOMPARE(rxNames.size(), 8);
    QCOMPARE(rxNames.first(), QStringLiteral("Demo Rx 01"));
    QCOMPARE(rxNames.last(), QStringLiteral("Demo Rx 08"));
  }

  // Showing the page again mid-scan empties it; the monitor goes on and
  // adds only what arrives after that, which here is nothing new.
  void ReturningToThePageMidScanStartsItsListsAfresh() {
    zentrel::ConsoleOptions options = DemoOptions();
    options.demoTransmitters = 2;
    options.demoReceivers = 1;
    CZentrelApp app(options);
    QString shownBefore, txAfterReturn, txAtEnd, titleAtEnd;
    zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      FindControl<QLineEdit>(&sheet, ids::kScanTime)->setText(QStringLiteral("2"));
      auto* start = FindControl<QPushButton>(&sheet, ids::kStartScan);
      QTest::mouseClick(start, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(Title(&sheet, ids::kTxGroup) == QStringLiteral("Tx Device: 2"),
                               kScanEndsWithinMs);
      shownBefore = Box(&sheet, ids::kTxOutput);
      sheet.Tabs()->setCurrentIndex(1);
      sheet.Tabs()->setCurrentIndex(0);
      txAfterReturn = Box(&sheet, ids::kTxOutput) + Title(&sheet, ids::kTxGroup);
      QVERIFY(!start->isEnabled());  // the scan is still on
      QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kScanEndsWithinMs);
      txAtEnd = Box(&sheet, ids::kTxOutput);
      titleAtEnd = Title(&sheet, ids::kTxGroup);
    });
    QCOMPARE(shownBefore.split('\n', Qt::SkipEmptyParts).size(), 2);
    QCOMPARE(txAfterReturn, QStringLiteral("Tx Device: 0"));
    QCOMPARE(txAtEnd, QString());
    QCOMPARE(titleAtEnd, QStringLiteral("Tx Device: 0"));
  }

  // The window fits a 1366 x 768 laptop screen with a title bar and a
  // taskbar: its minimum size, banner included, is at most 1000 x 640 on
  // every tab, and at that size no label, button or field is cut short.
  void WindowFitsALaptopScreenOnEveryTab() {
    CZentrelApp app(DemoOptions());
    QStringList problems;
    zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      QVERIFY(sheet.findChild<QLabel*>(QStringLiteral("banner"))->isVisible());
      for (int tab = 0; tab < sheet.Tabs()->count(); ++tab) {
        sheet.Tabs()->setCurrentIndex(tab);
        const QSize minimum = sheet.minimumSizeHint().expandedTo(sheet.minimumSize());
        if (minimum.width() > 1000 || minimum.height() > 640) {
          problems << QStringLiteral("tab %1: minimum %2 x %3")
                          .arg(tab)
                          .arg(minimum.width())
                          .arg(minimum.height());
        }
        sheet.resize(minimum);
        QApplication::processEvents();
        QWidget* page = sheet.Tabs()->currentWidget();
        for (QWidget* w : page->findChildren<QWidget*>()) {
          if (!w->isVisibleTo(page)) continue;
          const bool textual = qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                               (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->wordWrap());
          if (textual && (w->width() < w->minimumSizeHint().width() ||
                          w->height() < w->minimumSizeHint().height())) {
            problems << QStringLiteral("tab %1: %2 \"%3\" cut to %4 x %5")
                            .arg(tab)
                            .arg(QString::fromLatin1(w->metaObject()->className()))
                            .arg(w->property("text").toString())
                            .arg(w->width())
                            .arg(w->height());
          }
        }
      }
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
  }

  // Escape while both workers run: the link goes down, the workers end
  // within the page's bounded wait, and the run ends with status 0.
  void EscapeDuringAScanEndsTheRunCleanly() {
    CZentrelApp app(DemoOptions());
    bool scanning = false;
    const int status = zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      FindControl<QLineEdit>(&sheet, ids::kScanTime)->setText(QStringLiteral("30"));
      auto* start = FindControl<QPushButton>(&sheet, ids::kStartScan);
      QTest::mouseClick(start, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!Box(&sheet, ids::kRxOutput).isEmpty(), kScanEndsWithinMs);
      scanning = !start->isEnabled();
      QTest::keyClick(&sheet, Qt::Key_Escape);
    });
    QVERIFY(scanning);
    QCOMPARE(status, 0);
    QVERIFY(!app.MustEndProcessNow());
  }
};

QTEST_MAIN(DemoTest)
#include "demo_test.moc"
