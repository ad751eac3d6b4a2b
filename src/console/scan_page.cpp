#include "console/scan_page.h"

#include <system_error>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QTextCursor>
#include <QVBoxLayout>

#include "console/about_dlg.h"
#include "console/app_icon.h"
#include "console/control_ids.h"
#include "console/device_name_text.h"
#include "console/scan_time.h"
#include "console/scan_workers.h"
#include "discovery/device_registry.h"
#include "discovery/reach_check.h"
#include "link/adapters.h"

namespace {

// Once the link is closed both workers end within moments; this only bounds
// the wait should a scan of enormous length still be sending its queries.
constexpr int kShutdownWaitMilliseconds = 3000;

// Where the adapter choice is remembered between runs.
const char* const kAdapterSetting = "scan/adapter";

// Sizes in dialog units, so the page scales with its font and the screen.
int DluX(const QWidget* widget, int units) {
  return units * widget->fontMetrics().averageCharWidth() / 4;
}
int DluY(const QWidget* widget, int units) { return units * widget->fontMetrics().height() / 8; }

QPlainTextEdit* MakeOutputBox(QWidget* parent, int id) {
  auto* box = new QPlainTextEdit(parent);
  zentrel::SetControlId(box, id);
  box->setReadOnly(true);
  box->setUndoRedoEnabled(false);
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return box;
}

QGroupBox* MakeDeviceGroup(QWidget* parent, int id, const QString& title, QPlainTextEdit* box) {
  auto* group = new QGroupBox(title, parent);
  zentrel::SetControlId(group, id);
  auto* layout = new QVBoxLayout(group);
  layout->addWidget(box);
  return group;
}

}  // namespace

CZentrelDlg::CZentrelDlg(QWidget* parent)
    : QWidget(parent), session_(std::make_shared<zentrel::ScanBridge>(this)) {
  using namespace zentrel;
  setWindowTitle(QStringLiteral("Device Scan Page"));
  setWindowIcon(ZentrelIcon());

  // Scan Setup: the scan time and Start Scan.
  auto* setup = new QGroupBox(QStringLiteral("Scan Setup"), this);
  auto* timeLabel = new QLabel(QStringLiteral("Device Scan Time:"), setup);
  timeLabel->setAlignment(Qt::AlignCenter);
  scanTime_ = new QLineEdit(setup);
  SetControlId(scanTime_, ids::kScanTime);
  scanTime_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), scanTime_));
  scanTime_->setFixedWidth(DluX(this, 62));
  scanTime_->setText(QStringLiteral("5"));
  auto* secondsLabel = new QLabel(QStringLiteral("Seconds"), setup);
  secondsLabel->setAlignment(Qt::AlignCenter);
  timeLabel->setBuddy(scanTime_);
  startScan_ = new QPushButton(QStringLiteral("Start Scan"), setup);
  SetControlId(startScan_, ids::kStartScan);
  startScan_->setMinimumWidth(DluX(this, 103));
  // Not a default button: Enter in the scan time box must not start a scan
  // (which empties both lists).
  startScan_->setAutoDefault(false);
  connect(startScan_, &QPushButton::clicked, this, &CZentrelDlg::OnStartScan);

  // The adapter the scan goes out on; filled once the link is up.
  auto* adapterLabel = new QLabel(QStringLiteral("Adapter:"), setup);
  adapterChoice_ = new QComboBox(setup);
  SetControlId(adapterChoice_, ids::kAdapterChoice);
  adapterChoice_->addItem(QStringLiteral("All adapters"), QString());
  adapterChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  adapterLabel->setBuddy(adapterChoice_);
  connect(adapterChoice_, &QComboBox::activated, this, &CZentrelDlg::OnAdapterActivated);

  auto* setupRow = new QHBoxLayout(setup);
  setupRow->addSpacing(DluX(this, 4));
  setupRow->addWidget(timeLabel);
  setupRow->addWidget(scanTime_);
  setupRow->addWidget(secondsLabel);
  setupRow->addSpacing(DluX(this, 12));
  setupRow->addWidget(adapterLabel);
  setupRow->addWidget(adapterChoice_);
  setupRow->addStretch(1);
  setupRow->addWidget(startScan_);
  setupRow->addSpacing(DluX(this, 16));
  setupRow->setContentsMargins(DluX(this, 6), DluY(this, 8), DluX(this, 6), DluY(this, 8));

  progress_ = new QProgressBar(this);
  SetControlId(progress_, ids::kScanProgress);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->setMinimumHeight(DluY(this, 12));

  // Output Window: transmitters on the left, receivers on the right.
  auto* output = new QGroupBox(QStringLiteral("Output Window"), this);
  txOutput_ = MakeOutputBox(output, ids::kTxOutput);
  rxOutput_ = MakeOutputBox(output, ids::kRxOutput);
  txGroup_ = MakeDeviceGroup(output, ids::kTxGroup, QStringLiteral("Tx Device: 0"), txOutput_);
  rxGroup_ = MakeDeviceGroup(output, ids::kRxGroup, QStringLiteral("Rx Device: 0"), rxOutput_);
  auto* outputRow = new QHBoxLayout(output);
  outputRow->addWidget(txGroup_, 1);
  outputRow->addSpacing(DluX(this, 8));
  outputRow->addWidget(rxGroup_, 1);

  // Below the lists, after a scan that found nothing: what to check.
  nothingFound_ = new QLabel(this);
  nothingFound_->setObjectName(QStringLiteral("nothingFound"));
  nothingFound_->setWordWrap(true);
  nothingFound_->hide();

  // Pages here have no window menu of their own; the About entry lives in
  // the page's context menu and behind this button.
  auto* about = new QPushButton(QStringLiteral("About Zentrel..."), this);
  about->setObjectName(QStringLiteral("aboutButton"));
  about->setAutoDefault(false);
  connect(about, &QPushButton::clicked, this, &CZentrelDlg::OnAbout);
  auto* aboutRow = new QHBoxLayout;
  aboutRow->addStretch(1);
  aboutRow->addWidget(about);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(setup);
  layout->addSpacing(DluY(this, 4));
  layout->addWidget(progress_);
  layout->addSpacing(DluY(this, 4));
  layout->addWidget(output, 1);
  layout->addWidget(nothingFound_);
  layout->addLayout(aboutRow);

  setMinimumSize(DluX(this, 300), DluY(this, 200));
}

CZentrelDlg::~CZentrelDlg() { Shutdown(); }

void CZentrelDlg::ResetOutput() {
  rxGroup_->setTitle(QStringLiteral("Rx Device: 0"));
  txGroup_->setTitle(QStringLiteral("Tx Device: 0"));
  rxOutput_->clear();
  txOutput_->clear();
}

void CZentrelDlg::OnSetActive() { ResetOutput(); }

void CZentrelDlg::LoadAdapterChoice(bool enabled) {
  using namespace zentrel;
  while (adapterChoice_->count() > 1) adapterChoice_->removeItem(1);
  const QString remembered = QSettings().value(QLatin1String(kAdapterSetting)).toString();
  int chosen = 0;
  for (const NetworkAdapter& adapter : DiscoveryAdapters()) {
    const QString name = QString::fromStdString(adapter.name);
    // An adapter with two addresses is one choice: its name selects both.
    if (adapterChoice_->findData(name) >= 0) continue;
    const uint8_t* a = adapter.address;
    adapterChoice_->addItem(
        QStringLiteral("%1 (%2.%3.%4.%5)").arg(name).arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]), name);
    if (name == remembered) chosen = adapterChoice_->count() - 1;
  }
  adapterChoice_->setCurrentIndex(chosen);
  adapterChoice_->setEnabled(enabled);
  if (!enabled) {
    adapterChoice_->setToolTip(
        QStringLiteral("The discovery address given on the command line is used."));
  }
  LinkChooseAdapter(ChosenAdapter().toStdString());
}

QString CZentrelDlg::ChosenAdapter() const { return adapterChoice_->currentData().toString(); }

void CZentrelDlg::OnAdapterActivated(int) {
  // A scan already running keeps the adapters it started with.
  zentrel::LinkChooseAdapter(ChosenAdapter().toStdString());
  QSettings().setValue(QLatin1String(kAdapterSetting), ChosenAdapter());
  emit AdapterChosen();
}

bool CZentrelDlg::OnKillActive() { return true; }

void CZentrelDlg::JoinFinishedWorkers() {
  // Start Scan comes back only after the scan ended, and the monitor ends
  // before the scan does, so this join does not wait in practice.
  if (scanWorker_.joinable()) scanWorker_.join();
  if (scanMonitor_.joinable()) scanMonitor_.join();
}

void CZentrelDlg::OnStartScan() {
  using namespace zentrel;
  if (shutDown_ || !startScan_->isEnabled()) return;
  ResetOutput();
  nothingFound_->hide();
  // The registry is emptied without its lock, so no thread of the last scan
  // may still be reading it.
  JoinFinishedWorkers();
  DeviceInfoClear(kKindTransmitter);
  DeviceInfoClear(kKindReceiver);
  SetStartScanEnabled(false);

  // Both workers read the same figure from the box, read here once because
  // widgets belong to this thread.
  const int seconds = ScanSecondsFromText(scanTime_->text().toStdString());
  // A thread the system refuses leaves the page usable: without the scan
  // Start Scan comes back at once; without the monitor the scan still fills
  // the registry and gives the button back when it ends.
  session_->WorkerBegins();
  try {
    scanWorker_ = std::thread(ScanWorker, session_, seconds);
  } catch (const std::system_error&) {
    session_->WorkerEnds();
    SetStartScanEnabled(true);
    return;
  }
  session_->WorkerBegins();
  try {
    scanMonitor_ = std::thread(ScanMonitor, session_, seconds);
  } catch (const std::system_error&) {
    session_->WorkerEnds();
  }
}

void CZentrelDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CZentrelDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(QStringLiteral("&About Zentrel..."));
  if (menu.exec(event->globalPos()) == about) OnAbout();
}

void CZentrelDlg::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  session_->Detach();
  if (session_->WaitForWorkers(kShutdownWaitMilliseconds)) {
    JoinFinishedWorkers();
    return;
  }
  // The threads hold only the session, never the page; the program ends
  // right after (see CZentrelApp).
  workersLeftRunning_ = true;
  if (scanWorker_.joinable()) scanWorker_.detach();
  if (scanMonitor_.joinable()) scanMonitor_.detach();
}

bool CZentrelDlg::WorkersLeftRunning() const { return workersLeftRunning_; }

void CZentrelDlg::SetProgressRange(int minimum, int maximum) {
  progress_->setRange(minimum, maximum < minimum ? minimum : maximum);
}

void CZentrelDlg::SetProgressPosition(int position) { progress_->setValue(position); }

void CZentrelDlg::AppendDevice(int kind, const zentrel::DeviceInfo& device) {
  // A device outside every scanned subnet answers the query but not commands.
  const std::string outside = zentrel::OutsideSubnetWarningNow(device.deviceIp);
  QString line = zentrel::DeviceNameText(device);
  if (!outside.empty()) line += QStringLiteral(" - warning: ") + QString::fromStdString(outside);
  AppendDeviceLine(
      kind == zentrel::kKindTransmitter ? zentrel::ids::kTxOutput : zentrel::ids::kRxOutput, line);
}

void CZentrelDlg::ShowDeviceCount(int kind, int count) {
  if (kind == zentrel::kKindTransmitter) {
    txGroup_->setTitle(QString::asprintf("Tx Device: %d", count));
  } else {
    rxGroup_->setTitle(QString::asprintf("Rx Device: %d", count));
  }
}

void CZentrelDlg::ScanEnded(const ScanOutcome& outcome) {
  SetStartScanEnabled(true);
  if (outcome.transmitters > 0 || outcome.receivers > 0) {
    nothingFound_->hide();
    return;
  }
  const auto& ip = outcome.hostAddress;
  nothingFound_->setText(
      QStringLiteral("No device answered. Check that this computer's network adapter with the "
                     "address %1.%2.%3.%4 is on the devices' network, the cabling, and that no "
                     "firewall blocks UDP port %5 and TCP port %6 here.")
          .arg(ip[0])
          .arg(ip[1])
          .arg(ip[2])
          .arg(ip[3])
          .arg(outcome.udpPort)
          .arg(outcome.tcpPort));
  nothingFound_->show();
}

void CZentrelDlg::AppendDeviceLine(int boxId, const QString& line) {
  QPlainTextEdit* box = boxId == zentrel::ids::kTxOutput ? txOutput_ : rxOutput_;
  QTextCursor cursor = box->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(line + QLatin1Char('\n'));
  box->setTextCursor(cursor);
  box->ensureCursorVisible();
}

void CZentrelDlg::SetStartScanEnabled(bool enabled) {
  const bool ended = enabled && !startScan_->isEnabled();
  startScan_->setEnabled(enabled);
  if (ended) emit ScanFinished();
}
