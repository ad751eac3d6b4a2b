/*
 * Lets the operator send one firmware file to a fixed list of devices of one kind and watch each
 * one's progress. Start loads the image, builds a job from the widgets and runs FleetUpgrade on a
 * worker thread. That thread writes its progress into rows_, which a timer reads to draw the
 * table, and posts each finished device and the end of the run through the bridge to the GUI
 * thread. RunEnded joins the worker and unlocks the inputs, so another file can follow. While a
 * run is under way, Cancel, Escape and closing the window only ask it to stop.
 */
#include "console/fleet_upgrade_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "link/address_text.h"

namespace zentrel {

namespace {

constexpr int kPollMilliseconds = 200;
constexpr int kMostAtOnce = 64;

// The order must match the header labels set in the constructor; kColumnCount stays last because
// it sizes the table.
enum Column { kDeviceColumn, kNameColumn, kProgressColumn, kStateColumn, kColumnCount };

// The position is where the chunk under way starts; once the device
// installs (or has installed) the image, all of it was delivered.
int32_t DeliveredBytes(const FleetUpgradeRow& row, int32_t imageSize) {
  // Read once, so that all three comparisons judge the same value while the worker may be changing
  // it.
  const int state = row.progress.state.load();
  const bool delivered =
      state == kStateInstalling || state == kStateSucceeded || state == kStateFailed;
  return delivered ? imageSize : row.progress.position.load();
}

// "1 receiver", "4 transmitters".
QString DeviceCountText(size_t count, bool transmitters) {
  // Capitalised for the window title, as in "4 Transmitters"; the summary lines put it in lower
  // case themselves.
  const QString noun = transmitters ? QStringLiteral("Transmitter") : QStringLiteral("Receiver");
  return QStringLiteral("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? QString()
                                                                       : QStringLiteral("s"));
}

QString DefaultChooseFile(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Firmware File"));
}

}  // namespace

// rows_ gets its final size here, one entry per target, because the worker is later handed its
// address and writes into it.
FleetUpgradeDialog::FleetUpgradeDialog(DeviceKind kind, std::vector<FleetUpgradeTarget> targets,
                                       QWidget* parent, FileChooser chooseFile)
    : QDialog(parent),
      kind_(kind),
      targets_(std::move(targets)),
      chooseFile_(chooseFile ? std::move(chooseFile) : FileChooser(DefaultChooseFile)),
      rows_(targets_.size()),
      upgraded_(targets_.size(), false),
      bridge_(std::make_shared<GuiBridge<FleetUpgradeDialog>>(this)) {
  const bool transmitters = kind_ == DeviceKind::Transmitter;
  setWindowTitle(QStringLiteral("Upgrade Firmware of %1").arg(DeviceCount(targets_.size())));

  // Typed or pasted paths are taken as they are; Browse... fills the same field.
  path_ = new QLineEdit(this);
  path_->setPlaceholderText(QStringLiteral("Type a path or use Browse..."));
  browse_ = new QPushButton(QStringLiteral("Browse..."), this);
  parallel_ = new QSpinBox(this);
  parallel_->setRange(1, kMostAtOnce);
  parallel_->setValue(kFleetUpgradeDefaultParallel);
  auto* form = new QGridLayout;
  form->addWidget(new QLabel(QStringLiteral("Firmware file:"), this), 0, 0);
  form->addWidget(path_, 0, 1);
  form->addWidget(browse_, 0, 2);
  int row = 1;
  // Receivers get no firmware choice: firmware_ is then null, which each later use checks, and
  // Start falls back to kFirmwareReceiver. The item data holds the type code that Start puts into
  // the job.
  if (transmitters) {
    firmware_ = new QComboBox(this);
    firmware_->addItem(QStringLiteral("Transmitter firmware"), int{kFirmwareTransmitter});
    firmware_->addItem(QStringLiteral("Encoder firmware"), int{kFirmwareEncoder});
    form->addWidget(new QLabel(QStringLiteral("Firmware:"), this), row, 0);
    form->addWidget(firmware_, row, 1);
    ++row;
  }
  form->addWidget(new QLabel(QStringLiteral("At once:"), this), row, 0);
  form->addWidget(parallel_, row, 1, Qt::AlignLeft);

  table_ = new QTableWidget(static_cast<int>(targets_.size()), kColumnCount, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Device"), QStringLiteral("Name"),
                                     QStringLiteral("Progress"), QStringLiteral("State")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  // Index i means the same device in targets_, rows_, upgraded_, bars_ and the table. Sorting the
  // table would break this, since progress is written to table row i.
  for (size_t i = 0; i < targets_.size(); ++i) {
    rows_[i].ip = targets_[i].ip;
    const int r = static_cast<int>(i);
    table_->setItem(
        r, kDeviceColumn,
        new QTableWidgetItem(QString::fromStdString(FormatDottedQuad(targets_[i].ip.data()))));
    table_->setItem(r, kNameColumn, new QTableWidgetItem(targets_[i].name));
    auto* bar = new QProgressBar(table_);
    // The image size is not known yet. A range of 0 to 0 would make Qt draw a busy indicator, so
    // an idle bar gets 0 to 1.
    bar->setRange(0, 1);
    bar->setValue(0);
    table_->setCellWidget(r, kProgressColumn, bar);
    bars_.push_back(bar);
    table_->setItem(r, kStateColumn, new QTableWidgetItem(QStringLiteral("Waiting")));
  }
  table_->resizeColumnsToContents();
  table_->setColumnWidth(kProgressColumn, 160);

  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  start_ = new QPushButton(QStringLiteral("Upgrade"), this);
  start_->setEnabled(false);
  start_->setDefault(true);
  cancelButton_ = new QPushButton(QStringLiteral("Close"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(start_);
  buttons->addWidget(cancelButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(table_, 1);
  layout->addWidget(summary_);
  layout->addLayout(buttons);
  resize(640, 420);

  poll_ = new QTimer(this);
  poll_->setInterval(kPollMilliseconds);
  connect(poll_, &QTimer::timeout, this, &FleetUpgradeDialog::ShowProgress);
  connect(browse_, &QPushButton::clicked, this, &FleetUpgradeDialog::OnBrowse);
  connect(path_, &QLineEdit::textChanged, this, [this] {
    // Before the first run no mark is needed, since Upgrade is armed anyway; after one, an edit of
    // the path counts as choosing a file again.
    if (finished_) fileSinceRun_ = true;
    ShowReadiness();
  });
  // Called only once start_, cancelButton_ and summary_ exist, as it sets all three.
  ShowReadiness();
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(cancelButton_, &QPushButton::clicked, this, &FleetUpgradeDialog::OnCancelOrClose);
}

// The order matters: the stop request keeps the join from waiting for the whole run, and the join
// comes before rows_, cancel_ and image_ go, which the worker uses. The bridge is detached last
// because the worker can post until it is joined.
FleetUpgradeDialog::~FleetUpgradeDialog() {
  FleetUpgradeStop(&cancel_, &rows_);
  JoinWorker();
  bridge_->Detach();
}

// A thread that has returned still counts as joinable until it is joined. Start and ShowReadiness
// therefore take a run as under way until this has been called.
void FleetUpgradeDialog::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

QString FleetUpgradeDialog::DeviceCount(size_t count) const {
  return DeviceCountText(count, kind_ == DeviceKind::Transmitter);
}

void FleetUpgradeDialog::SetFile(const QString& path) {
  path_->setText(path);
  // setText emits textChanged only when the text differs. Choosing the same path again after a run
  // would otherwise not arm Upgrade.
  if (finished_) fileSinceRun_ = true;
  ShowReadiness();
}

void FleetUpgradeDialog::ShowReadiness() {
  if (worker_.joinable()) return;  // the run's own lines are shown
  const bool hasFile = !path_->text().trimmed().isEmpty();
  // After a run, the same devices are upgraded again only once a file has
  // been chosen again: an Enter meant to close must not flash them twice.
  const bool armed = !finished_ || fileSinceRun_;
  start_->setEnabled(hasFile && !targets_.empty() && armed);
  start_->setDefault(armed);
  cancelButton_->setDefault(!armed);
  if (!armed) return;  // the last run's outcome stays until a file is chosen
  summary_->setText(hasFile ? QStringLiteral("Upgrade sends %1 to the %2 listed.")
                                  .arg(QFileInfo(path_->text().trimmed()).fileName(),
                                       DeviceCount(targets_.size()).toLower())
                            : QStringLiteral("Choose a firmware file, then Upgrade."));
}

// Does nothing for receivers. Changing the firmware type alone does not arm Upgrade after a run; a
// file must be chosen again too.
void FleetUpgradeDialog::SetEncoderFirmware(bool encoder) {
  if (firmware_ != nullptr) firmware_->setCurrentIndex(encoder ? 1 : 0);
}

// The spin box clamps the value to its range: 0 becomes 1, and 100 becomes 64.
void FleetUpgradeDialog::SetParallel(int parallel) { parallel_->setValue(parallel); }

void FleetUpgradeDialog::OnBrowse() {
  const QString path = chooseFile_(this);
  // An empty path means the chooser was cancelled; the field keeps what it had.
  if (!path.isEmpty()) SetFile(path);
}

// Returns true once the worker has started, not when the devices are done. Every widget is read
// here on the GUI thread, and the worker gets the values as copies.
bool FleetUpgradeDialog::Start() {
  if (worker_.joinable() || targets_.empty() || (finished_ && !fileSinceRun_)) return false;
  const QString path = path_->text().trimmed();
  std::string reason;
  // An empty image would only make every device report a bad size.
  const FirmwareFileProblem problem =
      LoadFirmwareFile(QFile::encodeName(path).toStdString(), false, &image_, &reason);
  // Nothing has been reset yet, so a refused file leaves the last run's rows and the armed button
  // as they were.
  if (problem != FirmwareFileProblem::None) {
    // The message takes the path as UTF-8, which fromStdString decodes; the load took it in the
    // file system's encoding.
    QMessageBox::warning(
        this, windowTitle(),
        QString::fromStdString(FirmwareFileMessage(problem, path.toStdString(), reason)));
    return false;
  }
  FleetUpgradeJob job;
  job.transmitter = kind_ == DeviceKind::Transmitter;
  job.firmwareType = firmware_ != nullptr ? static_cast<uint8_t>(firmware_->currentData().toInt())
                                          : kFirmwareReceiver;
  // The image has to stay unchanged while the worker sends it. Only Start loads image_, and it
  // refuses while a worker is joinable.
  job.image = image_.Data();
  job.imageSize = image_.Size();
  const int parallel = parallel_->value();
  // Another run over the same devices (the encoder's firmware after the
  // transmitter's, say) starts from clean rows.
  if (finished_) {
    // A request left over from a cancelled run would otherwise carry into this one, and
    // DeviceFinished would go on hiding its counts. No worker exists at this point, so the rows
    // can be reset freely.
    cancel_.requested = false;
    for (size_t i = 0; i < rows_.size(); ++i) {
      rows_[i].phase = FleetUpgradePhase::Waiting;
      rows_[i].progress.position = 0;
      rows_[i].progress.state = 0;
      rows_[i].progress.stop = false;
      table_->item(static_cast<int>(i), kStateColumn)->setText(QStringLiteral("Waiting"));
    }
    finished_ = false;
    fileSinceRun_ = false;
    finishedCount_ = 0;
    failedCount_ = 0;
  }
  // Bars count bytes of this image. The lower bound of 1 avoids the busy indicator that a 0 to 0
  // range would show.
  for (QProgressBar* bar : bars_) {
    bar->setRange(0, std::max(job.imageSize, 1));
    bar->setValue(0);
  }

  path_->setReadOnly(true);
  browse_->setEnabled(false);
  start_->setEnabled(false);
  parallel_->setEnabled(false);
  if (firmware_ != nullptr) firmware_->setEnabled(false);
  cancelButton_->setText(QStringLiteral("Cancel"));
  summary_->setText(QStringLiteral("Upgrading %1, at most %2 at once...")
                        .arg(DeviceCount(targets_.size()).toLower())
                        .arg(parallel));
  poll_->start();

  // The thread holds its own reference to the bridge, and touches no widget itself: what it has to
  // show goes through Post.
  auto bridge = bridge_;
  worker_ = std::thread([this, bridge, job, parallel] {
    // rows_ and cancel_ live until the dialog has joined this thread.
    const auto onFinished = [&bridge](const FleetProgress& progress) {
      // The index is copied because the posted call runs later, when progress may be gone.
      bridge->Post(
          [index = progress.index](FleetUpgradeDialog& dialog) { dialog.DeviceFinished(index); });
    };
    const int succeeded = FleetUpgrade(job, &rows_, parallel, onFinished, &cancel_);
    bridge->Post([succeeded](FleetUpgradeDialog& dialog) { dialog.RunEnded(succeeded); });
  });
  return true;
}

// Returns at once; the run goes on until RunEnded, which also enables the button again. Escape or
// closing the window can lead here a second time, which just repeats the request.
void FleetUpgradeDialog::Stop() {
  if (!Running()) return;
  FleetUpgradeStop(&cancel_, &rows_);
  cancelButton_->setEnabled(false);
  summary_->setText(
      QStringLiteral("Cancelling: no further device starts; the uploads under way "
                     "finish their chunk and report."));
}

void FleetUpgradeDialog::OnCancelOrClose() {
  if (Running()) {
    Stop();
  } else {
    accept();
  }
}

void FleetUpgradeDialog::reject() {
  // Escape while devices are being upgraded cancels; the dialog stays until
  // they have reported.
  if (Running()) {
    Stop();
    return;
  }
  QDialog::reject();
}

void FleetUpgradeDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the dialog open, so that the devices still uploading can report in
  // it.
  if (Running()) {
    Stop();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

QString FleetUpgradeDialog::StateText(int row) const {
  const FleetUpgradeRow& device = rows_[static_cast<size_t>(row)];
  switch (device.phase.load()) {
    case FleetUpgradePhase::Waiting:
      return QStringLiteral("Waiting");
    case FleetUpgradePhase::Running:
      // A running device shows "Uploading" in any state but installing, so also before its first
      // chunk is through.
      return device.progress.state.load() == kStateInstalling ? QStringLiteral("Installing")
                                                              : QStringLiteral("Uploading");
    case FleetUpgradePhase::NotStarted:
    case FleetUpgradePhase::Finished:
      break;
  }
  return OutcomeText(row);
}

QString FleetUpgradeDialog::OutcomeText(int row) const {
  return QString::fromStdString(FleetUpgradeOutcome(rows_[static_cast<size_t>(row)]));
}

QString FleetUpgradeDialog::SummaryText() const { return summary_->text(); }

void FleetUpgradeDialog::ShowProgress() {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const FleetUpgradeRow& row = rows_[i];
    // Only running rows move their bar; a finished one keeps the value DeviceFinished gave it.
    if (row.phase.load() == FleetUpgradePhase::Running)
      bars_[i]->setValue(DeliveredBytes(row, image_.Size()));
    table_->item(static_cast<int>(i), kStateColumn)->setText(StateText(static_cast<int>(i)));
  }
}

void FleetUpgradeDialog::DeviceFinished(int index) {
  const FleetUpgradeRow& row = rows_[static_cast<size_t>(index)];
  ++finishedCount_;
  if (!FleetUpgradeSucceeded(row)) ++failedCount_;
  QProgressBar* bar = bars_[static_cast<size_t>(index)];
  bar->setValue(DeliveredBytes(row, image_.Size()));
  table_->item(index, kStateColumn)->setText(OutcomeText(index));
  // After a cancel the "Cancelling" line stays until RunEnded. Otherwise, with three of five
  // devices done and one of them failed, it reads "3 of 5 devices finished: 2 succeeded, 1
  // failed".
  if (!cancel_.Requested()) {
    summary_->setText(QStringLiteral("%1 of %2 devices finished: %3 succeeded, %4 failed")
                          .arg(finishedCount_)
                          .arg(targets_.size())
                          .arg(finishedCount_ - failedCount_)
                          .arg(failedCount_));
  }
}

void FleetUpgradeDialog::RunEnded(int succeeded) {
  // Posting this call was the worker's last step, so the join is short. It must come before
  // ShowReadiness, which returns early while the thread is joinable.
  JoinWorker();
  poll_->stop();
  finished_ = true;
  succeeded_ = succeeded;
  // One last pass after the timer has stopped, so that the table shows the final states.
  ShowProgress();
  QStringList failed;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (FleetUpgradeSucceeded(rows_[i])) {
      // Set but never cleared: a device upgraded in one run stays marked even if a later run fails
      // on it.
      upgraded_[i] = true;
    } else {
      failed << QString::fromStdString(FormatDottedQuad(rows_[i].ip.data()));
    }
  }
  summary_->setText(QStringLiteral("%1 of %2 devices upgraded").arg(succeeded).arg(rows_.size()) +
                    (failed.isEmpty()
                         ? QString()
                         : QStringLiteral("; failed: ") + failed.join(QStringLiteral(", "))));
  cancelButton_->setText(QStringLiteral("Close"));
  cancelButton_->setEnabled(true);
  // Another file may follow (the encoder's after the transmitter's).
  path_->setReadOnly(false);
  browse_->setEnabled(true);
  parallel_->setEnabled(true);
  if (firmware_ != nullptr) firmware_->setEnabled(true);
  // With finished_ set and no file chosen since, this disables Upgrade, makes Close the default
  // button and leaves the outcome line alone.
  ShowReadiness();
}

// Indexes into the targets given to the constructor, gathered over all runs of this dialog: if the
// first and third of three succeeded, the result is 0 and 2.
std::vector<int> FleetUpgradeDialog::UpgradedRows() const {
  std::vector<int> upgraded;
  for (size_t i = 0; i < upgraded_.size(); ++i) {
    if (upgraded_[i]) upgraded.push_back(static_cast<int>(i));
  }
  return upgraded;
}

}  // namespace zentrel
