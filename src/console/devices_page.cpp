#include "console/devices_page.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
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
#include "devices/fleet_routes.h"
#include "devices/result_words.h"
#include "devices/update_plan.h"
#include "link/address_text.h"

namespace zentrel {

namespace {

constexpr int kLiveIntervalMs = 3000;

std::vector<DeviceInfo> RegistryRecords() {
  std::vector<DeviceInfo> records;
  for (int kind : {1, 0}) {
    DeviceArray list{nullptr, 0};
    DeviceInfoGetAll(kind, &list);
    for (int i = 0; i < list.count; ++i) records.push_back(list.items[i]);
    DeviceArrayFree(&list);
  }
  return records;
}

std::vector<InventoryDevice> DevicesOf(const std::vector<DeviceInfo>& records) {
  std::vector<InventoryDevice> devices;
  for (const DeviceInfo& record : records) {
    InventoryDevice device;
    device.kind = record.deviceKind == 1 ? DeviceKind::Transmitter : DeviceKind::Receiver;
    device.found = record;
    device.status.kind = device.kind;
    devices.push_back(device);
  }
  return devices;
}

bool SameRecords(const std::vector<DeviceInfo>& a, const std::vector<DeviceInfo>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(DeviceInfo)) == 0);
}

QString Cell(const InventoryDevice& device, const std::vector<InventoryDevice>& all,
             InventoryColumn column) {
  return QString::fromStdString(InventoryRow(device, all)[static_cast<size_t>(column)].text);
}

}  // namespace

DevicesPage::DevicesPage(QWidget* parent) : QWidget(parent) {
  model_ = new DevicesTableModel(this);
  proxy_ = new DevicesFilterModel(this);
  proxy_->setSourceModel(model_);

  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText(QStringLiteral("Filter"));
  filter_->setClearButtonEnabled(true);
  live_ = new QCheckBox(QStringLiteral("Live Status"), this);
  export_ = new QPushButton(QStringLiteral("Export..."), this);
  save_ = new QPushButton(QStringLiteral("Save Settings..."), this);
  restore_ = new QPushButton(QStringLiteral("Restore Settings..."), this);
  upgrade_ = new QPushButton(QStringLiteral("Upgrade Firmware..."), this);
  upgrade_->setEnabled(false);
  auto* tools = new QHBoxLayout;
  tools->addWidget(refresh_);
  tools->addWidget(filter_, 1);
  tools->addWidget(live_);
  tools->addWidget(export_);
  tools->addWidget(save_);
  tools->addWidget(restore_);
  tools->addWidget(upgrade_);

  progress_ = new QProgressBar(this);
  progress_->setRange(0, 1);
  progress_->setValue(0);

  table_ = new QTableView(this);
  ConfigureDevicesTable(table_, proxy_);

  matrix_ = new QTableWidget(this);
  matrix_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  matrix_->setSelectionMode(QAbstractItemView::NoSelection);
  matrix_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  matrix_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* matrixBox = new QWidget(this);
  auto* matrixLayout = new QVBoxLayout(matrixBox);
  matrixLayout->setContentsMargins(0, 0, 0, 0);
  matrixLayout->addWidget(new QLabel(
      QStringLiteral("Routing: transmitters across, receivers down; click a cell to route"), matrixBox));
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

  liveTimer_ = new QTimer(this);
  liveTimer_->setInterval(kLiveIntervalMs);

  connect(refresh_, &QPushButton::clicked, this, &DevicesPage::Refresh);
  connect(filter_, &QLineEdit::textChanged, proxy_, &DevicesFilterModel::SetFilterText);
  connect(export_, &QPushButton::clicked, this, &DevicesPage::OnExport);
  connect(save_, &QPushButton::clicked, this, &DevicesPage::OnSaveSettings);
  connect(restore_, &QPushButton::clicked, this, &DevicesPage::OnRestoreSettings);
  connect(upgrade_, &QPushButton::clicked, this, &DevicesPage::OnUpgradeFirmware);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { upgrade_->setEnabled(table_->selectionModel()->hasSelection()); });
  connect(table_, &QTableView::doubleClicked, this, &DevicesPage::OnDoubleClicked);
  connect(matrix_, &QTableWidget::cellClicked, this, &DevicesPage::RouteCell);
  connect(live_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      liveTimer_->start();
    } else {
      liveTimer_->stop();
    }
  });
  connect(liveTimer_, &QTimer::timeout, this, &DevicesPage::RefreshStatus);
  UpdateSummary();
}

DevicesPage::~DevicesPage() {
  Shutdown();
  bridge_.Detach();
}

void DevicesPage::Shutdown() {
  liveTimer_->stop();
  cancel_.Request();
  JoinWorker();
}

void DevicesPage::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

template <class Work>
bool DevicesPage::StartWorker(Work work) {
  if (Busy() || cancel_.Requested()) return false;
  JoinWorker();  // the last one has ended: it set workerDone_
  workerDone_ = false;
  worker_ = std::thread([this, work = std::move(work)]() mutable {
    work();
    workerDone_ = true;
  });
  return true;
}

void DevicesPage::OnSetActive() {
  if (!SameRecords(RegistryRecords(), shownScan_)) Refresh();
}

void DevicesPage::Refresh() {
  std::vector<DeviceInfo> records = RegistryRecords();
  std::vector<InventoryDevice> devices = DevicesOf(records);
  const int total = static_cast<int>(devices.size());
  const bool started = StartWorker([this, devices = std::move(devices)]() mutable {
    ReadInventory(&devices, kFleetReadParallel,
                  [this](const FleetProgress& progress) {
                    bridge_.Post([finished = progress.finished](DevicesPage& page) {
                      page.progress_->setValue(finished);
                    });
                  },
                  &cancel_);
    bridge_.Post([devices = std::move(devices)](DevicesPage& page) mutable {
      page.ShowDevices(std::move(devices), true);
    });
  });
  if (!started) return;
  shownScan_ = std::move(records);
  refresh_->setEnabled(false);
  progress_->setRange(0, std::max(total, 1));
  progress_->setValue(0);
  status_->setText(QStringLiteral("Reading %1 devices...").arg(total));
}

void DevicesPage::RefreshStatus() {
  std::vector<InventoryDevice> devices = model_->Devices();
  if (devices.empty()) return;
  StartWorker([this, devices = std::move(devices)]() mutable {
    RefreshInventoryStatus(&devices, kFleetReadParallel, nullptr, &cancel_);
    bridge_.Post([devices = std::move(devices)](DevicesPage& page) mutable {
      page.ShowDevices(std::move(devices), false);
    });
  });
}

void DevicesPage::ShowDevices(std::vector<InventoryDevice> devices, bool fresh) {
  if (fresh) {
    model_->SetDevices(std::move(devices));
    progress_->setValue(progress_->maximum());
    refresh_->setEnabled(true);
    status_->setText(QStringLiteral("Read %1 devices.").arg(model_->rowCount()));
    table_->resizeColumnsToContents();
  } else {
    model_->UpdateDevices(devices);
  }
  RebuildMatrix();
  UpdateSummary();
}

void DevicesPage::RebuildMatrix() {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  matrixRx_.clear();
  matrixTx_.clear();
  for (size_t i = 0; i < devices.size(); ++i) {
    (devices[i].kind == DeviceKind::Transmitter ? matrixTx_ : matrixRx_).push_back(static_cast<int>(i));
  }
  matrix_->clear();
  matrix_->setRowCount(static_cast<int>(matrixRx_.size()));
  matrix_->setColumnCount(static_cast<int>(matrixTx_.size()));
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
        static_cast<int>(r), new QTableWidgetItem(Cell(rx, devices, InventoryColumn::Name) +
                                                  QStringLiteral("  ") +
                                                  Cell(rx, devices, InventoryColumn::Ip)));
    for (size_t c = 0; c < matrixTx_.size(); ++c) {
      const FleetMember& txMember = members[static_cast<size_t>(matrixTx_[c])];
      const bool shows = rxMember.group && txMember.group && *rxMember.group == *txMember.group;
      auto* item = new QTableWidgetItem(shows ? QStringLiteral("\u25CF") : QString());
      item->setTextAlignment(Qt::AlignCenter);
      item->setToolTip(shows ? QStringLiteral("shows this transmitter")
                             : QStringLiteral("click to route this receiver here"));
      matrix_->setItem(static_cast<int>(r), static_cast<int>(c), item);
    }
  }
}

void DevicesPage::RouteCell(int receiverRow, int transmitterColumn) {
  if (receiverRow < 0 || transmitterColumn < 0 || receiverRow >= static_cast<int>(matrixRx_.size()) ||
      transmitterColumn >= static_cast<int>(matrixTx_.size())) {
    return;
  }
  const std::vector<InventoryDevice>& devices = model_->Devices();
  const int rxIndex = matrixRx_[static_cast<size_t>(receiverRow)];
  const int txIndex = matrixTx_[static_cast<size_t>(transmitterColumn)];
  const DeviceInfo rx = devices[static_cast<size_t>(rxIndex)].found;
  const DeviceInfo tx = devices[static_cast<size_t>(txIndex)].found;
  const bool started = StartWorker([this, rx, tx, rxIndex] {
    const RouteOutcome outcome = RouteReceiver(rx.deviceIp, tx.deviceIp);
    bridge_.Post([rxIndex, outcome](DevicesPage& page) {
      page.ShowRouteOutcome(rxIndex, outcome.result, outcome.group,
                            QString::fromStdString(outcome.message));
    });
  });
  status_->setText(started ? QStringLiteral("Routing receiver %1 to transmitter %2...")
                                 .arg(QString::fromStdString(FormatDottedQuad(rx.deviceIp)),
                                      QString::fromStdString(FormatDottedQuad(tx.deviceIp)))
                           : QStringLiteral("Busy: try again when the reads have ended."));
}

void DevicesPage::ShowRouteOutcome(int device, int result, uint16_t group, const QString& message) {
  if (result != 0) {
    status_->setText(QStringLiteral("Route failed: ") + message);
    return;
  }
  std::vector<InventoryDevice> devices = model_->Devices();
  if (device >= 0 && static_cast<size_t>(device) < devices.size()) {
    devices[static_cast<size_t>(device)].rx.groupId.Set(group);
    model_->UpdateDevices(devices);
  }
  RebuildMatrix();
  UpdateSummary();
  status_->setText(QStringLiteral("Routed: ") + message);
}

void DevicesPage::UpdateSummary() {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  int transmitters = 0;
  for (const InventoryDevice& device : devices) transmitters += device.kind == DeviceKind::Transmitter;
  const std::vector<FleetWarning>& warnings = model_->Warnings();
  int counts[kFleetWarningTypeCount] = {};
  for (const FleetWarning& warning : warnings) ++counts[static_cast<int>(warning.type)];
  QString text = QStringLiteral("%1 devices (%2 Tx, %3 Rx); %4 warning%5")
                     .arg(devices.size())
                     .arg(transmitters)
                     .arg(static_cast<int>(devices.size()) - transmitters)
                     .arg(warnings.size())
                     .arg(warnings.size() == 1 ? QString() : QStringLiteral("s"));
  QStringList parts;
  const FleetWarningType types[] = {FleetWarningType::DuplicateIp, FleetWarningType::DuplicateMac,
                                    FleetWarningType::SharedGroup, FleetWarningType::NoTransmitter,
                                    FleetWarningType::NoAnswer, FleetWarningType::OutsideSubnet};
  for (FleetWarningType type : types) {
    if (counts[static_cast<int>(type)] > 0) {
      parts << QStringLiteral("%1 %2").arg(counts[static_cast<int>(type)]).arg(QLatin1String(FleetWarningTypeName(type)));
    }
  }
  if (!parts.isEmpty()) text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
  summary_->setText(text);
}

QString DevicesPage::SummaryText() const { return summary_->text(); }
QString DevicesPage::StatusText() const { return status_->text(); }

bool DevicesPage::ExportTo(const QString& path) const {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  const std::string text = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)
                               ? InventoryJson(devices, model_->Warnings())
                               : InventoryCsv(devices);
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

void DevicesPage::OnExport() {
  QString selected;
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export"), QStringLiteral("devices.csv"),
      QStringLiteral("CSV (*.csv);;JSON (*.json)"), &selected);
  if (path.isEmpty()) return;
  QString file = path;
  if (!file.contains(QLatin1Char('.'))) {
    file += selected.startsWith(QStringLiteral("JSON")) ? QStringLiteral(".json") : QStringLiteral(".csv");
  }
  status_->setText(ExportTo(file) ? QStringLiteral("Exported to ") + file
                                  : QStringLiteral("Cannot write ") + file);
}

void DevicesPage::OnDoubleClicked(const QModelIndex& index) {
  const QModelIndex source = proxy_->mapToSource(index);
  const std::vector<InventoryDevice>& devices = model_->Devices();
  if (!source.isValid() || static_cast<size_t>(source.row()) >= devices.size()) return;
  const InventoryDevice& device = devices[static_cast<size_t>(source.row())];
  emit OpenDeviceRequested(device.kind == DeviceKind::Transmitter,
                           QString::fromStdString(FormatDottedQuad(device.found.deviceIp)));
}

bool DevicesPage::SelectedUpgradeTargets(DeviceKind* kind, std::vector<FleetUpgradeTarget>* targets) {
  const std::vector<InventoryDevice>& devices = model_->Devices();
  std::vector<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    const QModelIndex source = proxy_->mapToSource(index);
    if (source.isValid() && static_cast<size_t>(source.row()) < devices.size()) rows.push_back(source.row());
  }
  std::sort(rows.begin(), rows.end());  // the table's own order, whatever the sorting
  targets->clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    const InventoryDevice& device = devices[static_cast<size_t>(rows[i])];
    if (i == 0) {
      *kind = device.kind;
    } else if (device.kind != *kind) {
      status_->setText(QStringLiteral("Select devices of one kind to upgrade them together."));
      return false;
    }
    FleetUpgradeTarget target;
    std::copy(device.found.deviceIp, device.found.deviceIp + 4, target.ip.begin());
    target.name = Cell(device, devices, InventoryColumn::Name);
    targets->push_back(target);
  }
  if (targets->empty()) {
    status_->setText(QStringLiteral("Select the devices to upgrade first."));
    return false;
  }
  return true;
}

void DevicesPage::OnUpgradeFirmware() {
  DeviceKind kind = DeviceKind::Receiver;
  std::vector<FleetUpgradeTarget> targets;
  if (!SelectedUpgradeTargets(&kind, &targets)) return;
  FleetUpgradeDialog dialog(kind, std::move(targets), this);
  dialog.exec();
  if (dialog.Finished()) status_->setText(dialog.SummaryText());
}

bool DevicesPage::SaveSettingsTo(const QString& path) {
  SavedNetwork network;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char created[32];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
  network.created = created;
  int skipped = 0;
  for (const InventoryDevice& device : model_->Devices()) {
    SavedDevice saved;
    if (SaveDevice(device, &saved)) {
      network.devices.push_back(saved);
    } else {
      ++skipped;
    }
  }
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out << BackupJson(network);
  out.close();
  if (!out) {
    status_->setText(QStringLiteral("Cannot write ") + path);
    return false;
  }
  status_->setText(QStringLiteral("Saved %1 devices to %2%3")
                       .arg(network.devices.size())
                       .arg(path)
                       .arg(skipped ? QStringLiteral(" (%1 not read completely, not saved)").arg(skipped)
                                    : QString()));
  return true;
}

bool DevicesPage::PrepareRestore(const QString& path, QString* differences) {
  restoreNetwork_.reset();
  restoreTargets_.clear();
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  auto network = std::make_shared<SavedNetwork>();
  std::string error;
  if (!in || text.str().size() > kBackupMaxBytes) {
    error = "cannot read the file, or it is too large for a backup";
  } else if (!ParseBackup(text.str(), network.get(), &error)) {
    // The message says what is wrong and where.
  }
  if (!error.empty()) {
    status_->setText(QStringLiteral("Not restored: ") + QString::fromStdString(error));
    return false;
  }
  std::vector<int> all;
  for (size_t i = 0; i < network->devices.size(); ++i) all.push_back(static_cast<int>(i));
  const std::vector<InventoryDevice>& devices = model_->Devices();
  restoreTargets_ = MatchSavedDevices(*network, all, RestoreOptions{}, devices);
  QStringList lines;
  for (const RestoreTarget& target : restoreTargets_) {
    const SavedDevice& saved = network->devices[static_cast<size_t>(target.saved)];
    const QString name = QString::fromStdString(saved.name + " (" + FormatDottedQuad(saved.ip) + ")");
    if (target.found < 0) {
      lines << name + QStringLiteral(": ") + QString::fromStdString(target.problem);
      continue;
    }
    const InventoryDevice& device = devices[static_cast<size_t>(target.found)];
    if (StateOf(device) != InventoryState::Complete && !device.report.Complete()) {
      lines << name + QStringLiteral(": not read completely; left alone");
      continue;
    }
    const UpdatePlan plan = RestorePlan(saved, device, false);
    if (plan.Empty()) {
      lines << name + QStringLiteral(": no differences");
      continue;
    }
    lines << name + QStringLiteral(":");
    for (const std::string& difference : RestoreDifferences(saved, device, plan)) {
      lines << QStringLiteral("    ") + QString::fromStdString(difference);
    }
  }
  *differences = lines.join(QLatin1Char('\n'));
  restoreNetwork_ = network;
  return true;
}

void DevicesPage::RunRestore() {
  if (!restoreNetwork_) return;
  std::shared_ptr<SavedNetwork> network = restoreNetwork_;
  std::vector<RestoreTarget> targets = restoreTargets_;
  std::vector<InventoryDevice> devices = model_->Devices();
  restoreNetwork_.reset();
  const bool started = StartWorker([this, network, targets, devices]() mutable {
    std::vector<std::string> outcomes(targets.size());
    FleetRun(
        static_cast<int>(targets.size()), kFleetDefaultParallel,
        [&](int index, const FleetCancel&) {
          const RestoreTarget& target = targets[static_cast<size_t>(index)];
          const SavedDevice& saved = network->devices[static_cast<size_t>(target.saved)];
          std::string& outcome = outcomes[static_cast<size_t>(index)];
          if (target.found < 0) {
            outcome = saved.name + ": " + target.problem;
            return -1;
          }
          InventoryDevice& device = devices[static_cast<size_t>(target.found)];
          if (!device.report.Complete() || device.report.unanswered) {
            outcome = saved.name + ": not read completely";
            return -1;
          }
          const UpdatePlan plan = RestorePlan(saved, device, false);
          if (plan.Empty()) return 0;
          const Ipv4Address ip = {device.found.deviceIp[0], device.found.deviceIp[1],
                                  device.found.deviceIp[2], device.found.deviceIp[3]};
          InventoryDevice readBack = device;
          const UpdateOutcome written = saved.kind == DeviceKind::Transmitter
                                            ? UpdateDevice(ip.data(), plan, &readBack.tx)
                                            : UpdateDevice(ip.data(), plan, &readBack.rx);
          if (written.failure) {
            outcome = saved.name + ": " + written.failure->operation + " failed (" +
                      ResultWords(written.failure->result) + ")";
            return -1;
          }
          const std::vector<std::string> mismatches = RestoreMismatches(saved, readBack, plan);
          if (!mismatches.empty()) {
            outcome = saved.name + ": " + mismatches.front();
            return -1;
          }
          device = readBack;
          return 0;
        },
        nullptr, &cancel_);
    QStringList failed;
    for (const std::string& outcome : outcomes) {
      if (!outcome.empty()) failed << QString::fromStdString(outcome);
    }
    const int restored = static_cast<int>(targets.size()) - static_cast<int>(failed.size());
    bridge_.Post(
        [devices = std::move(devices), failed, restored, total = targets.size()](DevicesPage& page) mutable {
          page.ShowDevices(std::move(devices), false);
          page.status_->setText(QStringLiteral("Restored %1 of %2 devices").arg(restored).arg(total) +
                                (failed.isEmpty() ? QString()
                                                  : QStringLiteral("; failed: ") + failed.join(QStringLiteral("; "))));
        });
  });
  if (started) status_->setText(QStringLiteral("Restoring..."));
}

void DevicesPage::OnSaveSettings() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Settings"),
                                                    QStringLiteral("settings.json"),
                                                    QStringLiteral("Settings (*.json)"));
  if (!path.isEmpty()) SaveSettingsTo(path);
}

void DevicesPage::OnRestoreSettings() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Restore Settings"), QString(),
                                                    QStringLiteral("Settings (*.json)"));
  if (path.isEmpty()) return;
  QString differences;
  if (!PrepareRestore(path, &differences)) {
    QMessageBox::warning(this, QStringLiteral("Restore Settings"), status_->text());
    return;
  }
  QMessageBox confirm(QMessageBox::Question, QStringLiteral("Restore Settings"),
                      QStringLiteral("Write the saved settings where they differ? (DHCP and IP "
                                     "setup are left as they are.)"),
                      QMessageBox::Ok | QMessageBox::Cancel, this);
  confirm.setDetailedText(differences);
  if (confirm.exec() == QMessageBox::Ok) RunRestore();
}

}  // namespace zentrel
