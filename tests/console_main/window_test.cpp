// The main window: its title, its three tabs, no sheet buttons, closing as
// Cancel with the link going down, and how pages are told they are shown.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app_run.h"
#include "console/control_ids.h"
#include "console/devices_page.h"
#include "console/property_sheet.h"
#include "console/rx_setup_page.h"
#include "console/scan_page.h"
#include "console/tx_setup_page.h"
#include "link/adapters.h"
#include "link/link_config.h"
#include "link/socket_port.h"

namespace {

// True when something accepts TCP connections on 127.0.0.1:port.
bool Listening(uint16_t port) {
  static const uint8_t kLoopback[4] = {127, 0, 0, 1};
  zentrel::SocketHandle socket = zentrel::SocketOpen(true);
  if (socket == zentrel::kNoSocket) return false;
  const bool connected = zentrel::SocketConnectWithin(socket, kLoopback, port, 1000) == 0;
  zentrel::SocketClose(socket);
  return connected;
}

// A page that records what the sheet tells it.
class RecordingPage : public QWidget {
 public:
  RecordingPage(QString name, QStringList* log) : name_(std::move(name)), log_(log) {}
  void OnSetActive() { log_->append(name_ + ":set"); }
  bool OnKillActive() {
    log_->append(name_ + ":kill");
    return mayLeave;
  }
  void Shutdown() { log_->append(name_ + ":shutdown"); }
  bool mayLeave = true;

 private:
  QString name_;
  QStringList* log_;
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // The adapter choice is remembered in the user's settings; the tests
    // keep theirs in a directory of their own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
  }

  void AdapterChoiceListsEveryAdapterAndIsRememberedBetweenRuns() {
    const std::vector<zentrel::NetworkAdapter> adapters = zentrel::DiscoveryAdapters();
    zentrel::ConsoleOptions options = zentrel::test::LoopbackOptions();
    options.link.discoveryByAdapter = true;
    QStringList items;
    QString title;
    auto run = [&](bool pickLast) {
      CZentrelApp app(options);
      QCOMPARE(zentrel::test::RunApp(app,
                                     [&](CMyPropertySheet& sheet) {
                                       auto* choice = zentrel::FindControl<QComboBox>(
                                           &sheet, zentrel::ids::kAdapterChoice);
                                       QVERIFY(choice != nullptr);
                                       QVERIFY(choice->isEnabled());
                                       items.clear();
                                       for (int i = 0; i < choice->count(); ++i)
                                         items << choice->itemText(i);
                                       if (pickLast) {
                                         choice->setCurrentIndex(choice->count() - 1);
                                         emit choice->activated(choice->count() - 1);
                                       }
                                       title = sheet.windowTitle() + " | " + choice->currentText();
                                     }),
               0);
    };
    QSettings().remove(QStringLiteral("scan/adapter"));
    run(true);
    QStringList expected{QStringLiteral("All adapters")};
    for (const zentrel::NetworkAdapter& adapter : adapters) {
      const QString name = QString::fromStdString(adapter.name);
      if (!expected.filter(name + " (").isEmpty()) continue;
      const uint8_t* a = adapter.address;
      expected
          << QStringLiteral("%1 (%2.%3.%4.%5)").arg(name).arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
    }
    QCOMPARE(items, expected);
    // The host address given wins in the title, whatever the choice.
    QCOMPARE(title, QStringLiteral("Zentrel tool 2.0 - System IP(127.0.0.1) | ") + expected.back());
    QCOMPARE(QSettings().value(QStringLiteral("scan/adapter")).toString(),
             adapters.empty() ? QString() : QString::fromStdString(adapters.back().name));
    // The next run starts on the choice of the last.
    run(false);
    QCOMPARE(title, QStringLiteral("Zentrel tool 2.0 - System IP(127.0.0.1) | ") + expected.back());
    // A remembered adapter that is gone falls back to all of them.
    QSettings().setValue(QStringLiteral("scan/adapter"), QStringLiteral("gone0"));
    run(false);
    QCOMPARE(title, QStringLiteral("Zentrel tool 2.0 - System IP(127.0.0.1) | All adapters"));
  }

  void AdapterChoiceIsOffWhenADiscoveryAddressIsGiven() {
    CZentrelApp app(zentrel::test::LoopbackOptions());
    bool enabled = true;
    QCOMPARE(zentrel::test::RunApp(app,
                                   [&](CMyPropertySheet& sheet) {
                                     auto* choice = zentrel::FindControl<QComboBox>(
                                         &sheet, zentrel::ids::kAdapterChoice);
                                     QVERIFY(choice != nullptr);
                                     enabled = choice->isEnabled();
                                   }),
             0);
    QVERIFY(!enabled);
  }

  void TitleCarriesTheHostAddress() {
    const uint8_t host[4] = {192, 168, 0, 7};
    CZentrelApp app(zentrel::test::LoopbackOptions(host));
    QString title;
    QCOMPARE(
        zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) { title = sheet.windowTitle(); }),
        0);
    QCOMPARE(title, QStringLiteral("Zentrel tool 2.0 - System IP(192.168.0.7)"));
  }

  void FourTabsInOrderAndNoSheetButtons() {
    CZentrelApp app(zentrel::test::LoopbackOptions());
    QStringList tabs;
    QStringList pageClasses;
    QStringList strayButtons;
    int buttonBoxes = -1;
    bool bannerShown = true;
    bool devicesMadeEarly = true;
    zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      QTabWidget* tabWidget = sheet.Tabs();
      // The Devices tab is made when first shown: before that its tab holds
      // no page at all.
      devicesMadeEarly = tabWidget->widget(3)->findChild<zentrel::DevicesPage*>() != nullptr;
      for (int i = 0; i < tabWidget->count(); ++i) {
        tabWidget->setCurrentIndex(i);
        tabs << tabWidget->tabText(i);
        QWidget* page = tabWidget->widget(i);
        if (page->objectName() == QStringLiteral("pageHost")) {
          auto children = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
          page = children.isEmpty() ? page : children.front();
        }
        pageClasses << QString::fromLatin1(page->metaObject()->className());
      }
      tabWidget->setCurrentIndex(0);
      QCOMPARE(tabWidget->currentIndex(), 0);
      buttonBoxes = static_cast<int>(sheet.findChildren<QDialogButtonBox*>().size());
      // Every push button there is must belong to a page, and none is a
      // sheet button.  (The tab bar's own scroll arrows are tool buttons.)
      for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
        bool onPage = false;
        for (QWidget* w = button; w != nullptr && !onPage; w = w->parentWidget()) {
          onPage = tabWidget->indexOf(w) >= 0;
        }
        const QString text = button->text().remove(QLatin1Char('&'));
        if (!onPage || QStringList{"OK", "Cancel", "Apply", "Help"}.contains(text)) {
          strayButtons << text;
        }
      }
      bannerShown = sheet.findChild<QLabel*>(QStringLiteral("banner"))->isVisible();
    });
    // The three pages, then the Devices tab after them.
    QCOMPARE(tabs, (QStringList{"Device Scan Page", "Tx Setup Page", "Rx Setup Page", "Devices"}));
    QCOMPARE(pageClasses, (QStringList{"CZentrelDlg", "IPTV_Tx_SetupDlg", "IPTV_Rx_SetupDlg",
                                       "zentrel::DevicesPage"}));
    QCOMPARE(buttonBoxes, 0);
    QVERIFY2(strayButtons.isEmpty(), qPrintable(strayButtons.join(", ")));
    QVERIFY(!bannerShown);  // only the demo says anything above the tabs
    QVERIFY(!devicesMadeEarly);
  }

  // Escape and the close box both end the run as Cancel: status 0, and the
  // link's listeners are closed.
  void ClosingIsCancelAndTakesTheLinkDown_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("close box") << false;
  }
  void ClosingIsCancelAndTakesTheLinkDown() {
    QFETCH(bool, escape);
    CZentrelApp app(zentrel::test::LoopbackOptions());
    uint16_t port = 0;
    bool listeningWhileOpen = false;
    bool closedAsCancel = false;
    const int status = zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      port = zentrel::LinkHostTcpPort();
      listeningWhileOpen = Listening(port);
      QObject::connect(&sheet, &QDialog::rejected, [&] { closedAsCancel = true; });
      if (escape) {
        QTest::keyClick(&sheet, Qt::Key_Escape);
      } else {
        sheet.close();
      }
    });
    QCOMPARE(status, 0);
    QVERIFY(closedAsCancel);
    QVERIFY(port != 0);
    QVERIFY(listeningWhileOpen);
    QVERIFY(!Listening(port));
    QVERIFY(app.Sheet() == nullptr);
  }

  // A listener that cannot be had is only reported: the window still opens
  // with its title and closes as usual.
  void StartUpGoesOnWhenAListenerCannotBind() {
    static const uint8_t kAny[4] = {0, 0, 0, 0};
    zentrel::SocketHandle taken = zentrel::SocketOpen(true);
    QVERIFY(taken != zentrel::kNoSocket);
    QCOMPARE(zentrel::SocketBind(taken, kAny, 0), 0);
    QCOMPARE(zentrel::SocketListen(taken, 1), 0);
    zentrel::ConsoleOptions options = zentrel::test::LoopbackOptions();
    options.link.hostTcpPort = zentrel::SocketLocalPort(taken);
    CZentrelApp app(options);
    QString title;
    const int status =
        zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) { title = sheet.windowTitle(); });
    zentrel::SocketClose(taken);
    QCOMPARE(status, 0);
    QCOMPARE(title, QStringLiteral("Zentrel tool 2.0 - System IP(127.0.0.1)"));
  }

  void EscapeFromAControlOnThePageClosesToo() {
    CZentrelApp app(zentrel::test::LoopbackOptions());
    bool closed = false;
    QCOMPARE(zentrel::test::RunApp(app,
                                   [&](CMyPropertySheet& sheet) {
                                     auto* box = zentrel::FindControl<QWidget>(
                                         &sheet, zentrel::ids::kScanTime);
                                     QVERIFY(box != nullptr);
                                     box->setFocus();
                                     QTest::keyClick(box, Qt::Key_Escape);
                                     closed = !sheet.isVisible();
                                   }),
             0);
    QVERIFY(closed);
  }

  // Enter in the scan time box starts no scan (a scan empties both lists)
  // and leaves the window open; nor does Enter in a setup page's field press
  // one of its buttons.
  void EnterInAFieldPressesNoButton() {
    CZentrelApp app(zentrel::test::LoopbackOptions());
    bool scanStarted = true;
    bool stillOpen = false;
    QStringList defaultButtons;
    zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      auto* box = zentrel::FindControl<QLineEdit>(&sheet, zentrel::ids::kScanTime);
      auto* start = zentrel::FindControl<QPushButton>(&sheet, zentrel::ids::kStartScan);
      QVERIFY(box != nullptr && start != nullptr);
      box->setFocus();
      QTest::keyClick(box, Qt::Key_Return);
      QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
      scanStarted = !start->isEnabled();
      stillOpen = sheet.isVisible();
      for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
        if (button->isDefault() || button->autoDefault()) defaultButtons << button->text();
      }
    });
    QVERIFY(!scanStarted);
    QVERIFY(stillOpen);
    QVERIFY2(defaultButtons.isEmpty(), qPrintable(defaultButtons.join(", ")));
  }

  // The sheet tells the page being left first, then the page being shown;
  // a page that refuses to be left keeps its tab.
  void PagesHearOfActivation() {
    QStringList log;
    CMyPropertySheet sheet(QStringLiteral("Zentrel tool 2.0"));
    auto* first = new RecordingPage(QStringLiteral("A"), &log);
    auto* second = new RecordingPage(QStringLiteral("B"), &log);
    sheet.AddPage(first, QStringLiteral("A"));
    sheet.AddPage(second, QStringLiteral("B"));
    QVERIFY(log.isEmpty());  // nothing is shown yet
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QCOMPARE(log, QStringList{"A:set"});

    log.clear();
    sheet.Tabs()->setCurrentIndex(1);
    QCOMPARE(log, (QStringList{"A:kill", "B:set"}));

    log.clear();
    second->mayLeave = false;
    sheet.Tabs()->setCurrentIndex(0);
    QCOMPARE(log, QStringList{"B:kill"});
    QCOMPARE(sheet.Tabs()->currentIndex(), 1);

    log.clear();
    sheet.Shutdown();
    sheet.Shutdown();
    QCOMPARE(log, (QStringList{"A:shutdown", "B:shutdown"}));
  }

  void DestroyingTheSheetShutsThePagesDown() {
    QStringList log;
    {
      CMyPropertySheet sheet(QStringLiteral("Zentrel tool 2.0"));
      sheet.AddPage(new RecordingPage(QStringLiteral("A"), &log), QStringLiteral("A"));
    }
    QCOMPARE(log, QStringList{"A:shutdown"});
  }

  void WindowHasTheApplicationIcon() {
    CZentrelApp app(zentrel::test::LoopbackOptions());
    bool hasIcon = false;
    zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
      hasIcon = !sheet.windowIcon().isNull() && !sheet.windowIcon().pixmap(32, 32).isNull();
    });
    QVERIFY(hasIcon);
  }

 private:
  QTemporaryDir settingsDir_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
