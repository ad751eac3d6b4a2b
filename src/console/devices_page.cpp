/*
 * Lists the scanned devices in a filterable table, shows and changes which transmitter each
 * receiver follows, and exports, saves, restores and upgrades them. The page's own reads and
 * writes run on one worker thread at a time, over a copy of the device list. The worker touches
 * widgets only in functions posted through bridge_; ShowDevices then updates the model first and
 * the matrix, summary and upgrade button after it. The position in the model's device list is the
 * common index: table rows, matrix cells and selections are mapped back to it before use. Shutdown
 * requests cancel_, after which no worker starts.
 */
#include "console/devices_page.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "console/devices_table_model.h"
#include "devices/backup_file.h"
#include "devices/backup_restore.h"
#include "devices/fleet_live.h"
#include "devices/fleet_routes.h"
#include "devices/kind_check.h"
#include "devices/restore_differences.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

// Three seconds between live polls. A tick that finds a worker still running is dropped, not
// queued, so slow devices stretch the interval.
constexpr int kLiveIntervalMs = 3000;

// Copies the records out before each list is freed. The transmitters come first, then the
// receivers; this fixed order becomes the order of the model and makes two scans comparable in
// SameRecords.
std::vector<DeviceInfo> RegistryRecords() {
  std::vector<DeviceInfo> records;
  for (DeviceKind kind : {DeviceKind::Transmitter, DeviceKind::Receiver}) {
    DeviceArray list{nullptr, 0};
    DeviceInfoGetAll(RegistryKind(kind), &list);
    for (int i = 0; i < list.count; ++i) records.push_back(list.items[i]);
    DeviceArrayFree(&list);
  }
  return records;
}

// Entry i comes from record i. Nothing is asked of a device here: apart from the kind and the scan
// record, the fields keep their defaults until ReadInventory fills them.
std::vector<InventoryDevice> DevicesOf(const std::vector<DeviceInfo>& records) {
  std::vector<InventoryDevice> devices;
  for (const DeviceInfo& record : records) {
    InventoryDevice device;
    // The registry holds records of the two kinds only.
    device.kind = KindOfRecord(record).value_or(DeviceKind::Receiver);
    device.found = record;
    device.status.kind = device.kind;
    devices.push_back(device);
  }
  return devices;
}

// Order counts: the same devices listed in another order are a different scan and lead to a new
// read.
bool SameRecords(const std::vector<DeviceInfo>& a, const std::vector<DeviceInfo>& b) {
  return a == b;
}

// Builds the device's whole inventory row to take one text from it, so a call inside a loop costs
// a full row each time.
QString Cell(const InventoryDevice& device, const std::vector<InventoryDevice>& all,
             InventoryColumn column) {
  return QString::fromStdString(InventoryRow(device, all)[static_cast<size_t>(column)].text);
}

QString Clock() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

// Qt has separate codes for the main Enter key (Key_Return) and the one on the keypad (Key_Enter).
bool IsEnter(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// The kind is compared as well as the address, so a transmitter and a receiver with the same
// address are told apart. Among devices of one kind with the same address the first is returned,
// and -1 when there is none.
int FindDevice(const std::vector<InventoryDevice>& devices, DeviceKind kind, const uint8_t ip[4]) {
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].kind == kind && std::memcmp(devices[i].found.deviceIp, ip, 4) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// Builds the widgets first, then the connections, and fills the matrix, summary and button last,
// because those three read the model, the proxy and the table's selection.
DevicesPage::DevicesPage(QWidget* parent) : QWidget(parent) {
  model_ = new DevicesTableModel(this);
  proxy_ = new DevicesFilterModel(this);
  proxy_->setSourceModel(model_);

  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText(QStringLiteral("Filter"));
  filter_->setClearButtonEnabled(true);
  live_ = new QCheckBox(QStringLiteral("Live Status"), this);
  liveStamp_ = new QLabel(this);
  export_ = new QPushButton(QStringLiteral("Export..."), this);
  save_ = new QPushButton(QStringLiteral("Save Settings..."), this);
  restore_ = new QPushButton(QStringLiteral("Restore Settings..."), this);
  upgrade_ = new QPushButton(QStringLiteral("Upgrade Firmware..."), this);
  upgrade_->setEnabled(false);
  auto* tools = new QHBoxLayout;
  tools->addWidget(refresh_);
  tools->addWidget(filter_, 1);
  tools->addWidget(live_);
  tools->addWidget(liveStamp_);
  tools->addWidget(export_);
  tools->addWidget(save_);
  tools->addWidget(restore_);
  tools->addWidget(upgrade_);

  progress_ = new QProgressBar(this);
  // The range is 0 to 1 while idle: Qt shows a bar with the range 0 to 0 as endlessly busy.
  progress_->setRange(0, 1);
  progress_->setValue(0);

  table_ = new QTableView(this);
  ConfigureDevicesTable(table_, proxy_);
  // Tab moves on to the next control; the arrows move within the table.
  table_->setTabKeyNavigation(false);

  matrix_ = new QTableWidget(this);
  matrix_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One cell is current, so that the keyboard can route it.
  matrix_->setSelectionMode(QAbstractItemView::SingleSelection);
  matrix_->setSelectionBehavior(QAbstractItemView::SelectItems);
  matrix_->setTabKeyNavigation(false);
  matrix_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  matrix_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* matrixBox = new QWidget(this);
  auto* matrixLayout = new QVBoxLayout(matrixBox);
  matrixLayout->setContentsMargins(0, 0, 0, 0);
  matrixLabel_ = new QLabel(matrixBox);
  matrixLabel_->setWordWrap(true);
  matrixLayout->addWidget(matrixLabel_);
  matrixLayout->addWidget(matrix_);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(table_);
  splitter->addWidget(matrixBox);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  status_ = new QLabel(this);
  status_->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(tools);
  layout->addWidget(progress_);
  layout->addWidget(splitter, 1);
  layout->addWidget(summary_);
  layout->addWidget(status_);

  // Only prepared here. StartOrStopLive decides when the timer runs, so no other place should
  // start it.
  liveTimer_ = new QTimer(this);
  liveTimer_->setInterval(kLiveIntervalMs);

  connect(refresh_, &QPushButton::clicked, this, &DevicesPage::Refresh);
  // The matrix and the summary depend on the filter as the table does, so they are rebuilt with
  // each change of the text. This uses the values already read and asks no device.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    proxy_->SetFilterText(text);
    RebuildMatrix();
    UpdateSummary();
  });
  connect(export_, &QPushButton::clicked, this, &DevicesPage::OnExport);
  connect(save_, &QPushButton::clicked, this, &DevicesPage::OnSaveSettings);
  connect(restore_, &QPushButton::clicked, this, &DevicesPage::OnRestoreSettings);
  connect(upgrade_, &QPushButton::clicked, this, &DevicesPage::OnUpgradeFirmware);
  // Qt gives a view a new selection model with each setModel, so this connection must come after
  // the table has its model.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DevicesPage::UpdateUpgradeButton);
  // A model reset empties the selection without a selectionChanged signal, so the button needs
  // this second connection to notice it.
  connect(proxy_, &QAbstractItemModel::modelReset, this, &DevicesPage::UpdateUpgradeButton);
  connect(table_, &QTableView::doubleClicked, this, &DevicesPage::OnDoubleClicked);
  connect(matrix_, &QTableWidget::cellClicked, this, &DevicesPage::RouteCell);
  // Switching the box off clears the time stamp. Hiding the page only stops the timer, so the time
  // of the last poll can still be read when the page comes back.
  connect(live_, &QCheckBox::toggled, this, [this](bool on) {
    StartOrStopLive();
    if (!on) liveStamp_->clear();
  });
  connect(liveTimer_, &QTimer::timeout, this, &DevicesPage::RefreshStatus);

  // The keyboard's way through the tab: the tools left to right, then the
  // table, then the matrix.
  QWidget* order[] = {refresh_, filter_,  live_,  export_, save_,
                      restore_, upgrade_, table_, matrix_};
  // setTabOrder places its second widget right after its first, so the pairs are chained from the
  // front of the list to the back.
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  // Enter presses the button that has the focus.  (The window makes no
  // page button its default one, so that Enter in a field presses none.)
  for (QPushButton* button : {refresh_, export_, save_, restore_, upgrade_})
    button->installEventFilter(this);
  table_->installEventFilter(this);
  matrix_->installEventFilter(this);

  // The model is still empty here; these calls give the labels their first text and the disabled
  // button the tooltip that says why.
  RebuildMatrix();
  UpdateSummary();
  UpdateUpgradeButton();
}

// Gives the buttons, the table and the matrix their Enter and Space behaviour. Returning true ends
// the key press here; what is not handled goes on to the base class and then to the widget itself.
bool DevicesPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (auto* button = qobject_cast<QPushButton*>(watched)) {
    if (IsEnter(key) && button->isEnabled()) {
      button->click();
      return true;
    }
  } else if (watched == matrix_) {
    if ((IsEnter(key) || key->key() == Qt::Key_Space) && key->modifiers() == Qt::NoModifier) {
      // With no current cell both numbers are -1, which RouteCell ignores.
      RouteCell(matrix_->currentRow(), matrix_->currentColumn());
      return true;
    }
    // With Ctrl, Shift or Alt held the key routes nothing, and it is kept from the matrix widget
    // as well.
    if (IsEnter(key) || key->key() == Qt::Key_Space) return true;
  } else if (watched == table_ && IsEnter(key)) {
    // As a double-click: the device on its setup page.
    if (table_->currentIndex().isValid()) OnDoubleClicked(table_->currentIndex());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void DevicesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  StartOrStopLive();
}

void DevicesPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Another tab is shown (or the window is minimised or closing): nobody
  // sees the live status, so the devices are not asked for it.
  StartOrStopLive();
}

// Works out from the present state whether polling is wanted, so a handler can call it after any
// change, and more than once. The state must be changed before the call, as with upgradeDialog_. A
// timer that already runs is left alone: starting it again would put the next poll off by a full
// interval.
void DevicesPage::StartOrStopLive() {
  const bool wanted =
      live_->isChecked() && isVisible() && upgradeDialog_ == nullptr && !cancel_.Requested();
  if (wanted && !liveTimer_->isActive()) {
    liveTimer_->start();
  } else if (!wanted) {
    liveTimer_->stop();
  }
}

// The message is kept without its time, because StatusText and the warning box of a failed restore
// use the plain words. An empty message clears the label, time included.
void DevicesPage::SetStatus(const QString& message) {
  statusMessage_ = message;
  // The time says how old the message is: it stays until the next one.
  status_->setText(message.isEmpty() ? QString() : Clock() + QStringLiteral("  ") + message);
}

// Names a running restore or upgrade, or returns an empty string. Reads, routes and an upgrade
// dialog that is open but not running are not reported.
QString DevicesPage::WorkUnderWay() const {
  if (restoring_) return QStringLiteral("A restore of saved settings");
  if (upgradeDialog_ != nullptr && upgradeDialog_->Running())
    return QStringLiteral("A firmware upgrade");
  return QString();
}

// Gives the model rows that pass the filter, in the order the proxy shows them. If the table shows
// model row 4 above model row 1 and hides the rest, the result is {4, 1}.
std::vector<int> DevicesPage::ShownRows() const {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(proxy_->rowCount()));
  for (int r = 0; r < proxy_->rowCount(); ++r) {
    const QModelIndex source = proxy_->mapToSource(proxy_->index(r, 0));
    if (source.isValid()) rows.push_back(source.row());
  }
  return rows;
}

// The row is a position in the model's list and is not checked here: pass only one taken from the
// current list, not a row of the sorted table.
QString DevicesPage::DeviceLabel(int row) const {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  const InventoryDevice& device = devices[static_cast<size_t>(row)];
  return QStringLiteral("%1 (%2)").arg(
      Cell(device, devices, InventoryColumn::Name),
      QString::fromStdString(FormatDottedQuad(device.found.deviceIp)));
}

// The button is enabled only for a selection of one kind; otherwise its tooltip gives the reason.
// Two transmitters and one receiver disable it, while two transmitters alone give "the 2 selected
// transmitters".
void DevicesPage::UpdateUpgradeButton() {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  int transmitters = 0;
  int receivers = 0;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    const QModelIndex source = proxy_->mapToSource(index);
    // Rows that the proxy cannot map, or that lie past the end of the list, are left out of the
    // count.
    if (!source.isValid() || static_cast<size_t>(source.row()) >= devices.size()) continue;
    (devices[static_cast<size_t>(source.row())].kind == DeviceKind::Transmitter ? transmitters
                                                                                : receivers)++;
  }
  QString why;
  if (transmitters > 0 && receivers > 0) {
    why = QStringLiteral(
        "Transmitters and receivers take different firmware: select devices of one kind.");
  } else if (transmitters + receivers == 0) {
    why = QStringLiteral("Select the devices to upgrade (all transmitters or all receivers).");
  }
  // An empty reason means that the selection can be upgraded, so the state and the tooltip cannot
  // disagree.
  upgrade_->setEnabled(why.isEmpty());
  upgrade_->setToolTip(why.isEmpty()
                           ? QStringLiteral("Upgrade the firmware of the %1 selected %2")
                                 .arg(transmitters + receivers)
                                 .arg(transmitters > 0
                                          ? (transmitters == 1 ? QStringLiteral("transmitter")
                                                               : QStringLiteral("transmitters"))
                                          : (receivers == 1 ? QStringLiteral("receiver")
                                                            : QStringLiteral("receivers")))
                           : why);
}

// The order matters: Shutdown waits for the worker, which uses this page and bridge_, and only
// then is the bridge detached, with no thread left to post to it.
DevicesPage::~DevicesPage() {
  Shutdown();
  bridge_.Detach();
}

// The cancel comes first, so that running work can end early and no new work starts; the join then
// waits for what remains. A route does not look at cancel_, so the caller waits until it has
// finished. A second call does no harm, as the destructor's may be.
void DevicesPage::Shutdown() {
  cancel_.Request();
  liveTimer_->stop();
  JoinWorker();
}

// joinable() is false before the first worker and after a join, so this can be called at any time.
// It blocks until the thread has ended.
void DevicesPage::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// The single gate to the worker thread. It returns false, and drops the work, while another worker
// runs or after Shutdown; nothing is queued, so a caller that needs the work done must try again.
// The work runs off the page's thread: it may use only what it captured, cancel_ and bridge_, and
// must not touch widgets or the model.
template <class Work>
bool DevicesPage::StartWorker(Work work) {
  if (Busy() || cancel_.Requested()) return false;
  // Without this join the assignment below would end the program: a std::thread that is still
  // joinable must not be overwritten.
  JoinWorker();  // the last one has ended: it set workerDone_
  // Cleared before the thread starts. Cleared afterwards, it could overwrite the true of a worker
  // that had already ended, and the page would look busy for good.
  workerDone_ = false;
  // The work is moved in, so a captured device list is not copied again. The lambda is mutable
  // because the work changes the lists it holds.
  worker_ = std::thread([this, work = std::move(work)]() mutable {
    work();
    workerDone_ = true;
  });
  return true;
}

// Compares the registry with the scan last read, so coming back to the page without a new scan
// costs no network traffic. A refused Refresh leaves shownScan_ as it was, and the next activation
// tries again.
void DevicesPage::OnSetActive() {
  if (!SameRecords(RegistryRecords(), shownScan_)) Refresh();
}

// Reads all devices of the current scan anew. The list travels into the worker, is filled there
// and comes back through ShowDevices, which also ends the busy state of the button and the bar.
void DevicesPage::Refresh() {
  std::vector<DeviceInfo> records = RegistryRecords();
  std::vector<InventoryDevice> devices = DevicesOf(records);
  // Counted now, because the list is moved into the worker by the next statement.
  const int total = static_cast<int>(devices.size());
  const bool started = StartWorker([this, devices = std::move(devices)]() mutable {
    ReadInventory(
        &devices, kFleetReadParallel,
        [this](const FleetProgress& progress) {
          // Only the number is captured: the progress object is a reference that belongs to the
          // callback.
          bridge_.Post([finished = progress.finished](DevicesPage& page) {
            page.progress_->setValue(finished);
          });
        },
        &cancel_);
    bridge_.Post([devices = std::move(devices)](DevicesPage& page) mutable {
      page.ShowDevices(std::move(devices), true);
    });
  });
  // A refused start changes nothing: the scan is not marked as read and the button stays as it is.
  if (!started) return;
  shownScan_ = std::move(records);
  refresh_->setEnabled(false);
  // With no devices the range becomes 0 to 1 instead of 0 to 0, which would show as endlessly
  // busy.
  progress_->setRange(0, std::max(total, 1));
  progress_->setValue(0);
  SetStatus(QStringLiteral("Reading %1 devices...").arg(total));
}

// The timer's poll. It works on a copy of the model's list and leaves the status line alone. The
// result of StartWorker is ignored on purpose: when another worker is running, the next tick tries
// again.
void DevicesPage::RefreshStatus() {
  std::vector<InventoryDevice> devices = model_->Devices();
  if (devices.empty()) return;
  // The group ID is read with the status: a route changed elsewhere moves
  // the feeding transmitter, the group and the matrix together.
  StartWorker([this, devices = std::move(devices)]() mutable {
    RefreshInventoryLive(&devices, kFleetReadParallel, nullptr, &cancel_);
    bridge_.Post([devices = std::move(devices)](DevicesPage& page) mutable {
      page.ShowDevices(std::move(devices), false);
      // The box may have been switched off while the poll ran; without this test the stamp that
      // was cleared then would come back.
      if (page.live_->isChecked()) page.liveStamp_->setText(QStringLiteral("updated ") + Clock());
    });
  });
}

// Takes a complete device list, in model order, and brings all views in line with it. Only Refresh
// passes true for fresh: that replaces the list, fills the bar, enables Refresh again and fits the
// columns. The others pass false, which leaves column widths, progress and the status message as
// they are.
void DevicesPage::ShowDevices(std::vector<InventoryDevice> devices, bool fresh) {
  if (fresh) {
    model_->SetDevices(std::move(devices));
    progress_->setValue(progress_->maximum());
    refresh_->setEnabled(true);
    SetStatus(QStringLiteral("Read %1 devices.").arg(model_->rowCount()));
    table_->resizeColumnsToContents();
  } else {
    model_->UpdateDevices(devices);
  }
  // These read the model, so they come after it has been updated.
  RebuildMatrix();
  UpdateSummary();
  UpdateUpgradeButton();
}

// Puts a few devices that were read again into a copy of the full list and shows that, because
// ShowDevices expects the whole list. A device that has left the list in the meantime is ignored
// and not added.
void DevicesPage::ShowReread(const std::vector<InventoryDevice>& reread) {
  std::vector<InventoryDevice> devices = model_->Devices();
  for (const InventoryDevice& device : reread) {
    const int row = FindDevice(devices, device.kind, device.found.deviceIp);
    if (row >= 0) devices[static_cast<size_t>(row)] = device;
  }
  ShowDevices(std::move(devices), false);
}

// Fills matrixRx_ and matrixTx_, which turn a matrix row or column into a position in the device
// list, and draws the cells from them. RouteCell relies on both, so this must run after each
// change of the list or the filter.
void DevicesPage::RebuildMatrix() {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  // The rows and columns follow the filter, in the table's own order; when
  // the filter shows no transmitter, every one is offered, so that the
  // receivers shown can still be routed.
  std::vector<bool> shown(devices.size(), false);
  // Flags by list position, not the shown order itself, so the loops below run in the model's
  // order however the table is sorted.
  for (int row : ShownRows()) shown[static_cast<size_t>(row)] = true;
  int transmitters = 0;
  int receivers = 0;
  int shownTransmitters = 0;
  int shownReceivers = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    const bool tx = devices[i].kind == DeviceKind::Transmitter;
    (tx ? transmitters : receivers)++;
    if (shown[i]) (tx ? shownTransmitters : shownReceivers)++;
  }
  // For example, with 2 transmitters and 8 receivers, a filter that matches 3 receivers and no
  // transmitter gives 3 rows and both transmitters as columns.
  const bool everyTransmitter = shownTransmitters == 0;
  // Read before the table is cleared, since clearing loses the current cell.
  const int currentRow = matrix_->currentRow();
  const int currentColumn = matrix_->currentColumn();
  matrixRx_.clear();
  matrixTx_.clear();
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].kind == DeviceKind::Transmitter) {
      if (shown[i] || everyTransmitter) matrixTx_.push_back(static_cast<int>(i));
    } else if (shown[i]) {
      matrixRx_.push_back(static_cast<int>(i));
    }
  }
  QString label = QStringLiteral(
      "Routing: transmitters across, receivers down; click a cell, or press Space on it, to "
      "route.");
  if (!proxy_->FilterText().isEmpty()) {
    label += QStringLiteral(" The filter shows %1 of %2 receivers and %3.")
                 .arg(shownReceivers)
                 .arg(receivers)
                 .arg(everyTransmitter
                          ? QStringLiteral("no transmitter: all %1 are offered").arg(transmitters)
                          : QStringLiteral("%1 of %2 transmitters")
                                .arg(shownTransmitters)
                                .arg(transmitters));
  }
  matrixLabel_->setText(label);

  // clear() removes the items and headers but keeps the size, so both counts are set again.
  matrix_->clear();
  matrix_->setRowCount(static_cast<int>(matrixRx_.size()));
  matrix_->setColumnCount(static_cast<int>(matrixTx_.size()));
  // members[i] describes devices[i]; the positions in matrixTx_ and matrixRx_ index both.
  const std::vector<FleetMember> members = MembersOf(devices);
  for (size_t c = 0; c < matrixTx_.size(); ++c) {
    const InventoryDevice& tx = devices[static_cast<size_t>(matrixTx_[c])];
    const FleetMember& member = members[static_cast<size_t>(matrixTx_[c])];
    QString header = Cell(tx, devices, InventoryColumn::Name) + QLatin1Char('\n') +
                     Cell(tx, devices, InventoryColumn::Ip);
    if (member.group) header += QStringLiteral("\ngroup %1").arg(*member.group);
    matrix_->setHorizontalHeaderItem(static_cast<int>(c), new QTableWidgetItem(header));
  }
  for (size_t r = 0; r < matrixRx_.size(); ++r) {
    const InventoryDevice& rx = devices[static_cast<size_t>(matrixRx_[r])];
    const FleetMember& rxMember = members[static_cast<size_t>(matrixRx_[r])];
    matrix_->setVerticalHeaderItem(
        static_cast<int>(r),
        new QTableWidgetItem(Cell(rx, devices, InventoryColumn::Name) + QStringLiteral("  ") +
                             Cell(rx, devices, InventoryColumn::Ip)));
    for (size_t c = 0; c < matrixTx_.size(); ++c) {
      const FleetMember& txMember = members[static_cast<size_t>(matrixTx_[c])];
      // Both groups must be known: two empty optionals compare equal, and a receiver that was not
      // read would seem to follow a transmitter that was not read. Several columns can match: with
      // transmitters in groups 5, 5 and 7, a receiver in group 5 gets a dot in the first two.
      const bool shows = rxMember.group && txMember.group && *rxMember.group == *txMember.group;
      auto* item = new QTableWidgetItem(shows ? QStringLiteral("\u25CF") : QString());
      item->setTextAlignment(Qt::AlignCenter);
      item->setToolTip(shows ? QStringLiteral("shows this transmitter")
                             : QStringLiteral("click or press Space to route this receiver here"));
      // The table takes ownership of the item, and deletes it at the next clear().
      matrix_->setItem(static_cast<int>(r), static_cast<int>(c), item);
    }
  }
  // A live poll rebuilds the matrix every few seconds: the keyboard's place
  // in it stays.
  if (currentRow >= 0 && currentColumn >= 0 && currentRow < matrix_->rowCount() &&
      currentColumn < matrix_->columnCount()) {
    // NoUpdate moves the current cell without selecting anything. The place is kept by row and
    // column number, not by device.
    matrix_->setCurrentCell(currentRow, currentColumn, QItemSelectionModel::NoUpdate);
  }
}

// Takes a matrix position from a click or the keyboard and makes that receiver follow that
// transmitter. The checks and labels are done here, the device traffic in the worker, and the
// result comes back through ShowReread.
void DevicesPage::RouteCell(int receiverRow, int transmitterColumn) {
  if (receiverRow < 0 || transmitterColumn < 0 ||
      receiverRow >= static_cast<int>(matrixRx_.size()) ||
      transmitterColumn >= static_cast<int>(matrixTx_.size())) {
    return;
  }
  const std::vector<InventoryDevice>& devices = model_->Devices();
  const int rxIndex = matrixRx_[static_cast<size_t>(receiverRow)];
  const int txIndex = matrixTx_[static_cast<size_t>(transmitterColumn)];
  // Copies, because the worker goes on using them while the model may change.
  InventoryDevice rx = devices[static_cast<size_t>(rxIndex)];
  InventoryDevice tx = devices[static_cast<size_t>(txIndex)];
  // The labels are made before the worker starts, since DeviceLabel reads the model.
  const QString rxLabel = DeviceLabel(rxIndex);
  const QString txLabel = DeviceLabel(txIndex);
  // The kinds are the scan's: a group ID goes to a receiver only, and only
  // a transmitter's is taken.
  if (rx.kind != DeviceKind::Receiver || tx.kind != DeviceKind::Transmitter) {
    SetStatus(QStringLiteral("Not routed: %1 is not a receiver or %2 is not a transmitter.")
                  .arg(rxLabel, txLabel));
    return;
  }
  // Other transmitters with the same group ID would share the receiver.
  QStringList sharing;
  const std::vector<FleetMember> members = MembersOf(devices);
  const FleetMember& txMember = members[static_cast<size_t>(txIndex)];
  for (size_t i = 0; i < devices.size(); ++i) {
    // All transmitters are compared, also those the filter hides. The transmitter test keeps out
    // the receivers that already follow this group, and an unknown group matches nothing.
    if (static_cast<int>(i) != txIndex && members[i].transmitter && txMember.group &&
        members[i].group && *members[i].group == *txMember.group) {
      sharing << DeviceLabel(static_cast<int>(i));
    }
  }
  const bool started = StartWorker([this, rx, tx, rxLabel, txLabel, sharing]() mutable {
    const RouteOutcome outcome = RouteReceiver(rx.found.deviceIp, tx.found.deviceIp);
    // Whatever the route did (a write may have gone through before a
    // read-back failed), both devices are read again: the receiver's group
    // and the transmitter it follows, the transmitter's group.
    ReadInventoryLive(&rx);
    ReadInventoryLive(&tx);
    QString message;
    if (outcome.result == 0) {
      message =
          QStringLiteral("Routed %1 to %2, group ID %3.").arg(rxLabel, txLabel).arg(outcome.group);
      if (!sharing.isEmpty()) {
        // One other transmitter gives "shares", two or more give "share".
        message += QStringLiteral(" %1 share%2 that group ID: the receiver may show either.")
                       .arg(sharing.join(QStringLiteral(", ")))
                       .arg(sharing.size() == 1 ? QStringLiteral("s") : QString());
      }
    } else {
      message = QStringLiteral("Route failed: %1 to %2: %3")
                    .arg(rxLabel, txLabel, QString::fromStdString(outcome.message));
    }
    // ShowReread comes first, so the message appears together with the new dots in the matrix.
    bridge_.Post([rx, tx, message](DevicesPage& page) {
      page.ShowReread({rx, tx});
      page.SetStatus(message);
    });
  });
  // A refused route is not kept for later: the user has to click again.
  SetStatus(started ? QStringLiteral("Routing %1 to %2...").arg(rxLabel, txLabel)
                    : QStringLiteral("Busy: try again when the reads have ended."));
}

// Writes a line such as "10 devices (3 Tx, 7 Rx); 4 of 10 shown; 2 warnings: ...". The device and
// warning counts cover the whole list; only the part about what is shown follows the filter, and
// it appears only while there is filter text.
void DevicesPage::UpdateSummary() {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  int transmitters = 0;
  for (const InventoryDevice& device : devices)
    transmitters += device.kind == DeviceKind::Transmitter;
  const std::vector<FleetWarning>& warnings = model_->Warnings();
  // Indexed by the value of the warning type, so each type's value must stay below
  // kFleetWarningTypeCount.
  int counts[kFleetWarningTypeCount] = {};
  for (const FleetWarning& warning : warnings) ++counts[static_cast<int>(warning.type)];
  QString text = QStringLiteral("%1 devices (%2 Tx, %3 Rx)")
                     .arg(devices.size())
                     .arg(transmitters)
                     .arg(static_cast<int>(devices.size()) - transmitters);
  if (!proxy_->FilterText().isEmpty()) {
    text += QStringLiteral("; %1 of %2 shown").arg(proxy_->rowCount()).arg(devices.size());
  }
  text += QStringLiteral("; %1 warning%2")
              .arg(warnings.size())
              .arg(warnings.size() == 1 ? QString() : QStringLiteral("s"));
  QStringList parts;
  // This list sets the order in the text. A warning type missing from it would still count in the
  // total but would not be named, so a new type has to be added here too.
  const FleetWarningType types[] = {FleetWarningType::DuplicateIp, FleetWarningType::DuplicateMac,
                                    FleetWarningType::SharedGroup, FleetWarningType::NoTransmitter,
                                    FleetWarningType::NoAnswer,    FleetWarningType::OutsideSubnet};
  for (FleetWarningType type : types) {
    if (counts[static_cast<int>(type)] > 0) {
      parts << QStringLiteral("%1 %2")
                   .arg(counts[static_cast<int>(type)])
                   .arg(QLatin1String(FleetWarningTypeName(type)));
    }
  }
  if (!parts.isEmpty()) text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
  summary_->setText(text);
}

QString DevicesPage::SummaryText() const { return summary_->text(); }
// Without the time that the label shows in front of it.
QString DevicesPage::StatusText() const { return statusMessage_; }
QString DevicesPage::LiveText() const { return liveStamp_->text(); }

// The ending of the path picks the format: .json in any case gives JSON, anything else CSV. Only
// the rows that pass the filter are written, in the order shown; the JSON also gets the model's
// warnings.
bool DevicesPage::ExportTo(const QString& path) const {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  const std::vector<int> rows = ShownRows();
  const std::string text = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)
                               ? InventoryJson(devices, model_->Warnings(), rows)
                               : InventoryCsv(devices, rows);
  // Binary mode keeps the line ends as the text has them; trunc replaces an existing file.
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test, because a full disk may only show when the buffered text is written
  // out. A failed open also leaves the stream in error and gives false.
  out.close();
  return static_cast<bool>(out);
}

void DevicesPage::OnExport() {
  const int shown = proxy_->rowCount();
  const int total = model_->rowCount();
  const bool filtered = shown != total;
  QString selected;
  const QString path = QFileDialog::getSaveFileName(
      this,
      filtered
          ? QStringLiteral("Export the %1 of %2 devices the filter shows").arg(shown).arg(total)
          : QStringLiteral("Export"),
      QStringLiteral("devices.csv"), QStringLiteral("CSV (*.csv);;JSON (*.json)"), &selected);
  if (path.isEmpty()) return;
  QString file = path;
  // ExportTo goes by the ending alone, so a path without any dot gets the one of the file type
  // chosen in the dialog; "list" with the JSON type becomes "list.json".
  if (!file.contains(QLatin1Char('.'))) {
    file += selected.startsWith(QStringLiteral("JSON")) ? QStringLiteral(".json")
                                                        : QStringLiteral(".csv");
  }
  if (!ExportTo(file)) {
    SetStatus(QStringLiteral("Cannot write ") + file);
  } else if (filtered) {
    SetStatus(QStringLiteral("Exported the %1 of %2 devices the filter shows to %3")
                  .arg(shown)
                  .arg(total)
                  .arg(file));
  } else {
    SetStatus(QStringLiteral("Exported %1 devices to %2").arg(total).arg(file));
  }
}

// The index is one of the proxy and must be mapped first, as the sorted and filtered row is not
// the position in the list. Enter in the table arrives here too.
void DevicesPage::OnDoubleClicked(const QModelIndex& index) {
  const QModelIndex source = proxy_->mapToSource(index);
  const std::vector<InventoryDevice>& devices = model_->Devices();
  if (!source.isValid() || static_cast<size_t>(source.row()) >= devices.size()) return;
  const InventoryDevice& device = devices[static_cast<size_t>(source.row())];
  emit OpenDeviceRequested(device.kind == DeviceKind::Transmitter,
                           QString::fromStdString(FormatDottedQuad(device.found.deviceIp)));
}

// Turns the selection into upgrade targets of one kind. On false, targets is empty and the status
// line has the reason; *kind means something only on true.
bool DevicesPage::SelectedUpgradeTargets(DeviceKind* kind,
                                         std::vector<FleetUpgradeTarget>* targets) {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  std::vector<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    const QModelIndex source = proxy_->mapToSource(index);
    if (source.isValid() && static_cast<size_t>(source.row()) < devices.size())
      rows.push_back(source.row());
  }
  // The order also fixes the row numbers by which the upgrade dialog later reports its devices.
  std::sort(rows.begin(), rows.end());  // the table's own order, whatever the sorting
  targets->clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    const InventoryDevice& device = devices[static_cast<size_t>(rows[i])];
    // The first device sets the kind that the others must share. One that differs rejects the
    // whole selection, so no part of a mixed one is upgraded.
    if (i == 0) {
      *kind = device.kind;
    } else if (device.kind != *kind) {
      targets->clear();
      SetStatus(QStringLiteral("Select devices of one kind to upgrade them together."));
      return false;
    }
    FleetUpgradeTarget target;
    std::copy(device.found.deviceIp, device.found.deviceIp + 4, target.ip.begin());
    target.name = Cell(device, devices, InventoryColumn::Name);
    targets->push_back(target);
  }
  if (targets->empty()) {
    SetStatus(QStringLiteral("Select the devices to upgrade first."));
    return false;
  }
  return true;
}

// Reads the versions of just the upgraded devices again, so that the table shows the new firmware.
// Targets are looked up by address; those no longer in the list are skipped, and with none left
// nothing is started.
void DevicesPage::ReadVersionsOf(const std::vector<FleetUpgradeTarget>& targets) {
  std::vector<InventoryDevice> devices;
  for (const FleetUpgradeTarget& target : targets) {
    for (const InventoryDevice& device : model_->Devices()) {
      if (std::equal(target.ip.begin(), target.ip.end(), device.found.deviceIp))
        devices.push_back(device);
    }
  }
  if (devices.empty() || cancel_.Requested()) return;
  if (Busy()) {
    // A read started before the upgrade is still going: the versions follow it.
    QTimer::singleShot(200, this, [this, targets] { ReadVersionsOf(targets); });
    return;
  }
  StartWorker([this, devices]() mutable {
    // Several calls may run at once; each writes only the element of its own index, and the vector
    // does not change size meanwhile.
    FleetRun(
        static_cast<int>(devices.size()), kFleetReadParallel,
        [&devices](int index, const FleetCancel&) {
          ReadInventoryVersions(&devices[static_cast<size_t>(index)]);
          return 0;
        },
        nullptr, &cancel_);
    bridge_.Post([devices](DevicesPage& page) { page.ShowReread(devices); });
  });
}

// The dialog does the upgrade itself. exec() returns only when it is closed, but events go on
// being handled meanwhile, so timers and posted results still arrive; that is why live polling is
// stopped explicitly.
void DevicesPage::OnUpgradeFirmware() {
  DeviceKind kind = DeviceKind::Receiver;
  std::vector<FleetUpgradeTarget> targets;
  if (!SelectedUpgradeTargets(&kind, &targets)) return;
  FleetUpgradeDialog dialog(kind, targets, this);
  // No live polls while devices install: they would queue behind silent ones.
  upgradeDialog_ = &dialog;
  StartOrStopLive();
  dialog.exec();
  // Cleared before the dialog goes out of scope, and before the last StartOrStopLive, which would
  // otherwise keep the polling off.
  upgradeDialog_ = nullptr;
  if (dialog.Finished()) SetStatus(dialog.SummaryText());
  std::vector<FleetUpgradeTarget> upgraded;
  // The rows are positions in the targets handed to the dialog, so targets must stay unchanged
  // until here.
  for (int row : dialog.UpgradedRows()) upgraded.push_back(targets[static_cast<size_t>(row)]);
  if (!upgraded.empty()) ReadVersionsOf(upgraded);
  StartOrStopLive();
}

// Saves the values last read into the model; no device is asked. The path may name an existing
// file.
bool DevicesPage::SaveSettingsTo(const QString& path) {
  const BackupResult backup = MakeBackup(model_->Devices());
  std::string error = EmptyBackupProblem(backup, path.toStdString());
  // A backup with nothing worth saving is refused before the file is opened, so a file already at
  // that path is not replaced by an empty one. Either step leaves its reason in error.
  if (error.empty()) WriteBackupFile(path.toStdString(), backup.network, &error);
  if (!error.empty()) {
    SetStatus(QStringLiteral("Not saved: ") + QString::fromStdString(error));
    return false;
  }
  // With 12 devices of which 2 were not read completely, the message reports 10 saved and 2 not
  // saved.
  const size_t skipped = backup.notSaved.size();
  SetStatus(QStringLiteral("Saved %1 devices to %2%3")
                .arg(backup.network.devices.size())
                .arg(path)
                .arg(skipped ? QStringLiteral(" (%1 not read completely, not saved)").arg(skipped)
                             : QString()));
  return true;
}

// A target with a device in the list is named as the table names it now; one without (found below
// 0) gets the name and address from the file.
QString DevicesPage::RestoreLabel(const SavedNetwork& network, const RestoreTarget& target) const {
  if (target.found >= 0) return DeviceLabel(target.found);
  const SavedDevice& saved = network.devices[static_cast<size_t>(target.saved)];
  return QString::fromStdString(saved.name + " (" + FormatDottedQuad(saved.ip) + ")");
}

// First half of a restore: reads the file, matches it with the listed devices and fills the
// preview. The network and targets stay in the page for RunRestore, which must follow to change
// anything on the devices.
bool DevicesPage::PrepareRestore(const QString& path, RestorePreview* preview) {
  *preview = RestorePreview{};
  // What an earlier file left is dropped first, so after a failed read RunRestore finds nothing to
  // do.
  restoreNetwork_.reset();
  restoreTargets_.clear();
  auto network = std::make_shared<SavedNetwork>();
  std::string error;
  if (!ReadBackupFile(path.toStdString(), network.get(), &error)) {
    SetStatus(QStringLiteral("Not restored: ") + QString::fromStdString(error));
    return false;
  }
  std::vector<int> all;
  for (size_t i = 0; i < network->devices.size(); ++i) all.push_back(static_cast<int>(i));
  const std::vector<InventoryDevice>& devices = model_->Devices();
  // Matched by MAC address and kind: a saved transmitter's settings never go
  // to a receiver, nor the other way round.
  restoreTargets_ = MatchSavedDevices(*network, all, RestoreOptions{}, devices);
  const std::vector<RestoreResult> checks =
      CheckRestores(*network, restoreTargets_, devices, false);
  // checks[i] belongs to restoreTargets_[i]. Each target ends up as a problem, as already matching
  // or as differing.
  for (size_t i = 0; i < checks.size(); ++i) {
    const RestoreTarget& target = restoreTargets_[i];
    const QString name = RestoreLabel(*network, target);
    switch (checks[i].state) {
      case RestoreState::Failed:
        preview->problems << name + QStringLiteral(": ") + QString::fromStdString(checks[i].words);
        break;
      case RestoreState::Matched:
        ++preview->matching;
        break;
      default:
        // Counts devices, while rows gets one entry per setting: a device with three different
        // settings adds 1 here and 3 rows.
        ++preview->differing;
        for (const RestoreDifference& difference :
             RestoreDifferenceRows(network->devices[static_cast<size_t>(target.saved)],
                                   devices[static_cast<size_t>(target.found)], checks[i].plan)) {
          preview->rows.push_back({name, QString::fromStdString(difference.setting),
                                   QString::fromStdString(difference.onDevice),
                                   QString::fromStdString(difference.inFile)});
        }
        break;
    }
  }
  // Set last, once the whole preview is built: a stored network is the sign that a restore is
  // ready.
  restoreNetwork_ = network;
  return true;
}

// Second half of a restore: writes the prepared settings in the worker. It does nothing unless
// PrepareRestore succeeded before it.
void DevicesPage::RunRestore() {
  if (!restoreNetwork_) return;
  // This shared pointer goes on into the worker and keeps the network alive there after the member
  // is reset.
  std::shared_ptr<SavedNetwork> network = restoreNetwork_;
  std::vector<RestoreTarget> targets = restoreTargets_;
  std::vector<InventoryDevice> devices = model_->Devices();
  std::vector<QString> labels;
  // Made here because RestoreLabel reads the model. labels[i] belongs to targets[i], and so to
  // results[i] in the worker.
  for (const RestoreTarget& target : targets) labels.push_back(RestoreLabel(*network, target));
  // A prepared restore can be used once; running it again takes a new PrepareRestore.
  restoreNetwork_.reset();
  const bool started = StartWorker([this, network, targets, devices, labels]() mutable {
    // Restored devices come back as they are now, the transmitter they
    // follow too.
    const std::vector<RestoreResult> results =
        RestoreTargets(*network, targets, &devices, false, kFleetDefaultParallel, &cancel_);
    const RestoreCounts counts = CountRestores(results);
    QStringList failed;
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].Failed())
        failed << labels[i] + QStringLiteral(": ") + QString::fromStdString(results[i].words);
    }
    // Reads for example "Restored 1 device; 4 already matched the file; 1 failed: ...", with the
    // name and reason of each failure.
    QString summary = QStringLiteral("Restored %1 device%2; %3 already matched the file")
                          .arg(counts.restored)
                          .arg(counts.restored == 1 ? QString() : QStringLiteral("s"))
                          .arg(counts.matched);
    if (!failed.isEmpty()) {
      summary += QStringLiteral("; %1 failed: %2")
                     .arg(failed.size())
                     .arg(failed.join(QStringLiteral("; ")));
    }
    bridge_.Post([devices = std::move(devices), summary](DevicesPage& page) mutable {
      // Cleared in the posted function and not in the worker, so WorkUnderWay reports the restore
      // until its results are about to be shown.
      page.restoring_ = false;
      page.ShowDevices(std::move(devices), false);
      page.SetStatus(summary);
    });
  });
  if (started) {
    restoring_ = true;
    SetStatus(QStringLiteral("Restoring..."));
  }
}

void DevicesPage::OnSaveSettings() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Settings"),
                                                    QStringLiteral("settings.json"),
                                                    QStringLiteral("Settings (*.json)"));
  // An empty path means that the dialog was cancelled; the status line then keeps its last
  // message.
  if (!path.isEmpty()) SaveSettingsTo(path);
}

// Leads from the file through the preview to the confirmation, and only an accepted confirmation
// reaches RunRestore.
void DevicesPage::OnRestoreSettings() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Restore Settings"),
                                                    QString(), QStringLiteral("Settings (*.json)"));
  if (path.isEmpty()) return;
  RestorePreview preview;
  if (!PrepareRestore(path, &preview)) {
    // PrepareRestore has just put its reason into the status message, so the box shows the same
    // words without the time.
    QMessageBox::warning(this, QStringLiteral("Restore Settings"), statusMessage_);
    return;
  }
  // With nothing to write there is nothing to confirm. The box shows the full text, the status
  // line only its first line.
  if (preview.differing == 0) {
    QMessageBox::information(this, QStringLiteral("Restore Settings"), preview.NothingText());
    SetStatus(preview.NothingText().section(QLatin1Char('\n'), 0, 0));
    restoreNetwork_.reset();
    return;
  }
  RestoreConfirmDialog confirm(preview, this);
  if (confirm.exec() == QDialog::Accepted) {
    RunRestore();
  } else {
    // Declined: the prepared network is dropped, so that it cannot be run later.
    restoreNetwork_.reset();
  }
}

}  // namespace zentrel
