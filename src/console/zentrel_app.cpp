#include "console/zentrel_app.h"

#include <cstdio>
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

#include "console/app_icon.h"
#include "console/control_ids.h"
#include "console/demo_devices.h"
#include "console/device_name_text.h"
#include "console/devices_page.h"
#include "console/property_sheet.h"
#include "console/rx_setup_page.h"
#include "console/scan_page.h"
#include "console/tx_setup_page.h"
#include "discovery/device_registry.h"
#include "discovery/reach_check.h"
#include "link/adapters.h"
#include "link/address_text.h"
#include "link/transport.h"

namespace {

QString DemoBannerText(int transmitters, int receivers) {
  return QStringLiteral(
             "Demo: %1 transmitter%2 and %3 receiver%4, simulated on this computer "
             "(loopback); no real device is contacted.")
      .arg(transmitters)
      .arg(transmitters == 1 ? "" : "s")
      .arg(receivers)
      .arg(receivers == 1 ? "" : "s");
}

// Shows the device on its setup page as if the operator had picked it there.
void OpenOnSetupPage(CMyPropertySheet* sheet, zentrel::SetupPageBase* page, int selectorId,
                     const QString& ip) {
  sheet->Tabs()->setCurrentWidget(page);  // activation refreshes the page's list
  auto* selector = zentrel::FindControl<QComboBox>(page, selectorId);
  if (selector == nullptr) return;
  const zentrel::DeviceArray& list = page->DeviceList();
  for (int i = 0; i < list.count && i < selector->count(); ++i) {
    if (QString::fromStdString(zentrel::FormatDottedQuad(list.items[i].deviceIp)) != ip) continue;
    selector->setCurrentIndex(i);
    emit selector->activated(i);
    return;
  }
}

constexpr const char* kWindowGeometrySetting = "window/geometry";

// Where the window was last time, or else most of the screen: the Devices
// tab's fourteen columns and its matrix want the room (a laptop's 1366 x 768
// leaves about 700 pixels below a title bar and above a taskbar).  Very
// large screens get a window of a reasonable size, centred.
void PlaceWindow(QWidget* sheet) {
  const QByteArray saved = QSettings().value(QLatin1String(kWindowGeometrySetting)).toByteArray();
  if (!saved.isEmpty() && sheet->restoreGeometry(saved)) return;
  const QScreen* screen = sheet->screen();
  if (screen == nullptr) {
    sheet->resize(sheet->sizeHint().expandedTo(sheet->minimumSizeHint()));
    return;
  }
  const QRect available = screen->availableGeometry();
  const QSize size = (available.size() - QSize(16, 48))
                         .boundedTo(QSize(1600, 1000))
                         .expandedTo(sheet->minimumSizeHint());
  sheet->resize(size);
  sheet->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void ShowSystemIp(QWidget* sheet, const std::string& adapterName) {
  uint8_t systemIp[4] = {0, 0, 0, 0};
  zentrel::LinkSystemIp(adapterName, systemIp);
  sheet->setWindowTitle(QStringLiteral("Zentrel tool 2.0 - System IP(%1)")
                            .arg(QString::fromStdString(zentrel::FormatDottedQuad(systemIp))));
}

// One line per listed device, for unattended runs: "tx NAME A.B.C.D".
void PrintDevices(int kind, const char* word) {
  zentrel::DeviceArray devices{nullptr, 0};
  zentrel::DeviceInfoGetAll(kind, &devices);
  for (int i = 0; i < devices.count; ++i) {
    const zentrel::DeviceInfo& device = devices.items[i];
    const uint8_t* ip = device.deviceIp;
    std::printf("%s %s %s\n", word, zentrel::DeviceNameText(device).toUtf8().constData(),
                zentrel::FormatDottedQuad(ip).c_str());
    const std::string outside = zentrel::OutsideSubnetWarningNow(ip);
    if (!outside.empty()) std::printf("warning: %s\n", outside.c_str());
  }
  zentrel::DeviceArrayFree(&devices);
}

}  // namespace

CZentrelApp::CZentrelApp(const zentrel::ConsoleOptions& options) : options_(options) {}

CZentrelApp::~CZentrelApp() {
  sheet_.reset();
  zentrel::StopDemoDevices(demo_);
}

int CZentrelApp::InitInstance() {
  using namespace zentrel;
  // The settings key the program is known under; the adapter chosen
  // (scan/adapter) and the window's place are remembered under it, nothing
  // else.
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QCoreApplication::setApplicationName(QStringLiteral("Zentrel"));
  QApplication::setWindowIcon(ZentrelIcon());

  LinkConfig link = options_.link;
  if (options_.demo) {
    std::string error;
    demo_ = StartDemoDevices(options_.demoTransmitters, options_.demoReceivers, &link, &error);
    if (!demo_) {
      std::fprintf(stderr, "zentrel: the demo cannot start: %s\n", error.c_str());
      return 1;
    }
  }

  auto* scanPage = new CZentrelDlg;
  auto* txPage = new IPTV_Tx_SetupDlg;
  auto* rxPage = new IPTV_Rx_SetupDlg;
  sheet_ = std::make_unique<CMyPropertySheet>(QStringLiteral("Zentrel tool 2.0"));
  sheet_->AddPage(scanPage, QStringLiteral("Device Scan Page"));
  sheet_->AddPage(txPage, QStringLiteral("Tx Setup Page"));
  sheet_->AddPage(rxPage, QStringLiteral("Rx Setup Page"));
  // The Devices tab is made when first shown: most runs never open it, and
  // its table and models were a tenth of the start-up's work.
  auto devicesPage = std::make_shared<zentrel::DevicesPage*>(nullptr);
  sheet_->AddLazyPage<zentrel::DevicesPage>(
      QStringLiteral("Devices"),
      [sheet = sheet_.get(), txPage, rxPage, devicesPage](zentrel::DevicesPage* page) {
        *devicesPage = page;
        QObject::connect(
            page, &zentrel::DevicesPage::OpenDeviceRequested, sheet,
            [sheet, txPage, rxPage](bool transmitter, const QString& ip) {
              OpenOnSetupPage(
                  sheet, transmitter ? static_cast<zentrel::SetupPageBase*>(txPage) : rxPage,
                  transmitter ? zentrel::ids::kTxSelector : zentrel::ids::kRxSelector, ip);
            });
      });
  sheet_->AddCloseGuard([devicesPage] {
    return *devicesPage != nullptr ? (*devicesPage)->WorkUnderWay() : QString();
  });

  // The link, both decoder channels and the registry come up before the
  // window is shown and before any worker exists.
  link_.Open(link);

  // The title shows the address of the adapter the scan goes out on (the
  // first one for All adapters), or the host address given.
  scanPage->LoadAdapterChoice(LinkSettings().discoveryByAdapter);
  CMyPropertySheet* sheet = sheet_.get();
  ShowSystemIp(sheet, scanPage->ChosenAdapter().toStdString());
  QObject::connect(scanPage, &CZentrelDlg::AdapterChosen, sheet, [sheet, scanPage] {
    ShowSystemIp(sheet, scanPage->ChosenAdapter().toStdString());
  });
  if (demo_) sheet_->SetBanner(DemoBannerText(demo_->transmitters, demo_->receivers));

  PlaceWindow(sheet_.get());

  ScheduleUnattendedActions(scanPage);
  const int result = sheet_->exec();
  QSettings().setValue(QLatin1String(kWindowGeometrySetting), sheet_->saveGeometry());
  // Closing makes waiting reads return at once, so the workers end quickly.
  if (result == QDialog::Rejected) link_.Close();
  sheet_->Shutdown();
  mustEndProcessNow_ = scanPage->WorkersLeftRunning();
  sheet_.reset();
  StopDemoDevices(demo_);
  return 0;
}

void CZentrelApp::ScheduleUnattendedActions(CZentrelDlg* scanPage) {
  CMyPropertySheet* sheet = sheet_.get();
  if (options_.startScan) {
    QTimer::singleShot(0, scanPage, [scanPage] {
      if (auto* button = zentrel::FindControl<QPushButton>(scanPage, zentrel::ids::kStartScan)) {
        button->click();
      }
    });
  }
  if (options_.printScan) {
    QObject::connect(scanPage, &CZentrelDlg::ScanFinished, sheet, [sheet] {
      std::printf("%s\n", sheet->windowTitle().toUtf8().constData());
      PrintDevices(zentrel::kKindTransmitter, "tx");
      PrintDevices(zentrel::kKindReceiver, "rx");
      std::fflush(stdout);
      sheet->reject();
    });
  }
  if (options_.startTab != 0 || options_.pickItem >= 0) {
    // With a scan, the tab is shown once it has ended, so that the setup
    // page's list holds what it found.
    auto* poll = new QTimer(sheet);
    poll->setInterval(100);
    const int tab = options_.startTab;
    const int item = options_.pickItem;
    const bool afterScan = options_.startScan;
    QObject::connect(poll, &QTimer::timeout, sheet, [sheet, scanPage, poll, tab, item, afterScan] {
      auto* start = zentrel::FindControl<QPushButton>(scanPage, zentrel::ids::kStartScan);
      if (afterScan && (start == nullptr || !start->isEnabled())) return;
      poll->stop();
      sheet->Tabs()->setCurrentIndex(tab);
      if (item < 0 || tab == 0) return;
      const int id = tab == 1 ? zentrel::ids::kTxSelector : zentrel::ids::kRxSelector;
      auto* selector = zentrel::FindControl<QComboBox>(sheet->Tabs()->currentWidget(), id);
      if (selector == nullptr || item >= selector->count()) return;
      selector->setCurrentIndex(item);
      emit selector->activated(item);
    });
    // A scan turns Start Scan off at once; the first look comes after that.
    QTimer::singleShot(afterScan ? 500 : 0, poll, qOverload<>(&QTimer::start));
  }
  if (!options_.screenshotPath.empty()) {
    const QString path = QString::fromStdString(options_.screenshotPath);
    QTimer::singleShot(options_.screenshotDelayMs, sheet, [sheet, path] {
      if (sheet->grab().save(path, "PNG")) {
        std::printf("Screenshot saved to %s\n", path.toLocal8Bit().constData());
      } else {
        std::fprintf(stderr, "zentrel: cannot save the screenshot to %s\n",
                     path.toLocal8Bit().constData());
      }
      std::fflush(stdout);
    });
  }
  if (options_.escapeAfterMs >= 0) {
    QTimer::singleShot(options_.escapeAfterMs, sheet, [sheet] {
      // The key goes where a real one would: to the widget with the focus,
      // from which it travels up to the window.
      QWidget* target = QApplication::focusWidget();
      if (target == nullptr || target->window() != sheet) target = sheet;
      QCoreApplication::postEvent(target,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      QCoreApplication::postEvent(
          target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    });
  }
}
