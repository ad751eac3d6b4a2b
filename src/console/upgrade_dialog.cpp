#include "console/upgrade_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "console/control_ids.h"
#include "console/upgrade_dialog_filter.h"
#include "console/upgrade_dialog_status.h"
#include "link/address_text.h"
#include "link/command_exchange.h"
#include "upgrade/firmware_file.h"

namespace zentrel {

namespace {

constexpr int kPollMilliseconds = 500;
QString DefaultChooseFile(QWidget* parent, const QString& qtFilter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), qtFilter);
}

// Loads the firmware file as the client does (a regular file only: a named
// pipe would hold the open for ever; under the size limit); false with what
// the operator is told otherwise.
bool LoadImage(const QString& path, FirmwareImage* image, FileProblem* problem) {
  std::string reason;
  const FirmwareFileProblem loaded =
      LoadFirmwareFile(QFile::encodeName(path).toStdString(), true, image, &reason);
  if (loaded == FirmwareFileProblem::None) return true;
  *problem =
      loaded == FirmwareFileProblem::TooLarge ? FileProblem::TooLarge : FileProblem::CannotOpen;
  return false;
}

// Empty when the file can be used; otherwise the message.
QString CheckFirmwareFile(const QString& path) {
  FirmwareImage image;
  FileProblem problem;
  return LoadImage(path, &image, &problem) ? QString() : FileProblemText(problem, path);
}

// An empty range would draw a busy animation; the bar must look empty.
void SetBarRange(QProgressBar* bar, int32_t imageSize) {
  bar->setRange(0, imageSize > 0 ? imageSize : 1);
}

}  // namespace

QString FileCannotBeOpenedText(const QString& path) {
  return QStringLiteral("The firmware file cannot be opened:\n%1").arg(path);
}

QString FileTooLargeText(const QString& path) {
  return QStringLiteral("The firmware file is too large (2 GB or more):\n%1").arg(path);
}

QString FileProblemText(FileProblem problem, const QString& path) {
  switch (problem) {
    case FileProblem::CannotOpen:
      return FileCannotBeOpenedText(path);
    case FileProblem::TooLarge:
      return FileTooLargeText(path);
  }
  return FileCannotBeOpenedText(path);
}

}  // namespace zentrel

using namespace zentrel;

CUpgradeDialog::CUpgradeDialog(const UpgradeDialogLayout& layout, QWidget* parent)
    : QDialog(parent),
      layout_(layout),
      chooseFile_(DefaultChooseFile),
      bridge_(std::make_shared<GuiBridge<CUpgradeDialog>>(this)) {
  setWindowTitle(QString::fromUtf8(layout_.caption));

  auto* grid = new QGridLayout(this);
  int row = 0;
  // Which device this dialog upgrades, above everything else.
  deviceLabel_ = new QLabel(this);
  deviceLabel_->setObjectName(QStringLiteral("deviceLabel"));
  deviceLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(deviceLabel_, row++, 0, 1, 3);
  ShowDevice();
  for (const UpgradeFileSlot& slot : layout_.fileSlots) {
    FileSlotControls controls{};
    controls.pathEdit = new QLineEdit(this);
    controls.pathEdit->setMinimumWidth(320);
    // The file comes from "..." only; a typed path would not be what is sent.
    controls.pathEdit->setReadOnly(true);
    SetControlId(controls.pathEdit, slot.pathEditId);
    controls.browse = new QPushButton(QStringLiteral("..."), this);
    controls.browse->setAutoDefault(false);
    SetControlId(controls.browse, slot.browseId);
    controls.upgrade = new QPushButton(QString::fromUtf8(slot.upgradeText), this);
    controls.upgrade->setAutoDefault(false);
    controls.upgrade->setEnabled(false);
    SetControlId(controls.upgrade, slot.upgradeId);
    grid->addWidget(controls.pathEdit, row, 0);
    grid->addWidget(controls.browse, row, 1);
    grid->addWidget(controls.upgrade, row, 2);
    slots_.push_back(controls);
    ++row;
  }
  progressBar_ = new QProgressBar(this);
  SetBarRange(progressBar_, 0);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  SetControlId(progressBar_, layout_.progressBarId);
  statusLabel_ = new QLabel(this);
  statusLabel_->setMinimumWidth(160);
  SetControlId(statusLabel_, layout_.statusLabelId);
  grid->addWidget(progressBar_, row, 0, 1, 2);
  grid->addWidget(statusLabel_, row, 2);

  pollTimer_.setInterval(kPollMilliseconds);
  connect(&pollTimer_, &QTimer::timeout, this, &CUpgradeDialog::ProgressThreadPoll);
  labelClearTimer_.setSingleShot(true);
  labelClearTimer_.setInterval(kPollMilliseconds);
  connect(&labelClearTimer_, &QTimer::timeout, this, &CUpgradeDialog::ClearLabelAndEnd);
}

CUpgradeDialog::~CUpgradeDialog() {
  // Only a dialog torn down with its parent gets here during an upload; the
  // thread writes progress_, so it must end first.
  bridge_->Detach();
  JoinUpgradeThread();
  pollTimer_.stop();
  labelClearTimer_.stop();
  if (outcomeBox_) outcomeBox_->disconnect(this);
}

void CUpgradeDialog::SetDeviceAddress(const uint8_t ip[4]) {
  for (int i = 0; i < 4; ++i) deviceIp_[i] = ip[i];
  ShowDevice();
}

void CUpgradeDialog::SetDeviceName(const QString& name) {
  deviceName_ = name;
  ShowDevice();
}

void CUpgradeDialog::ShowDevice() {
  const QString address = QString::fromStdString(FormatDottedQuad(deviceIp_));
  deviceLabel_->setText(deviceName_.isEmpty()
                            ? QStringLiteral("Device: %1").arg(address)
                            : QStringLiteral("Device: %1 (%2)").arg(deviceName_, address));
}

void CUpgradeDialog::SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

QString CUpgradeDialog::CloseWhileInstallingText() {
  return QStringLiteral(
      "The device may still be flashing its new firmware.\n"
      "Closing stops waiting for the outcome; do not switch the device off "
      "until it has restarted.\n\nClose anyway?");
}

void CUpgradeDialog::done(int result) {
  if (uploading_) {
    // Past the last chunk the device has the whole image: only the wait for
    // its outcome would be given up.
    if (progress_.state.load() != kStateUploading) AskToCloseWhileInstalling(result);
    return;
  }
  closeWhenEnded_ = false;
  StopDisplay();
  // Messages about unusable files belong to this run of the dialog.
  for (QMessageBox* box : findChildren<QMessageBox*>()) box->close();
  QDialog::done(result);
}

void CUpgradeDialog::AskToCloseWhileInstalling(int result) {
  if (closeQuestion_ || closeWhenEnded_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(layout_.caption),
                              CloseWhileInstallingText(), QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::No);
  connect(box, &QMessageBox::finished, this, [this, box, result] {
    if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
    closeWhenEnded_ = true;
    closeResult_ = result;
    progress_.stopWaiting = true;
    if (!uploading_) done(result);
  });
  closeQuestion_ = box;
  ShowMessage(box);
}

void CUpgradeDialog::keyPressEvent(QKeyEvent* event) {
  // Enter ends the dialog, as Esc does, unless a button has the focus: that
  // button takes it.  (No button is a default one, or Enter in a path edit
  // would open a file chooser.)
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

void CUpgradeDialog::Browse(int slot) {
  FileSlotControls& controls = slots_[slot];
  const QString path = chooseFile_(this, QtFileFilter(layout_.fileSlots[slot].szFilters));
  if (path.isEmpty()) return;
  controls.path = path;
  const QString problem = CheckFirmwareFile(path);
  // Once enabled the button stays so; a file that fails here only keeps it
  // from being enabled now (the upload checks the file again).
  if (problem.isEmpty()) controls.upgrade->setEnabled(true);
  controls.pathEdit->setText(path);
  if (!problem.isEmpty()) ShowFileProblem(problem);
}

void CUpgradeDialog::StartUpgrade(int slot) {
  // One progress record per dialog: a press during an upload, or while its
  // result box waits to be closed, is ignored.
  if (uploading_ || outcomeBox_) return;
  const QString path = slots_[slot].path;
  if (path.isEmpty()) return;
  StopDisplay();  // a display still polling a state it has no text for
  JoinUpgradeThread();
  uploading_ = true;
  lastOutcome_ = -1;
  // Set before the thread starts, which is the only other user.
  progress_.stopWaiting = false;
  progress_.stop = false;
  progress_.installLimitMilliseconds = installLimitMilliseconds_;
  upgradeThread_ = std::thread(UpgradeThread, bridge_, &progress_, layout_.upload, path,
                               layout_.fileSlots[slot].firmwareType, deviceIp_);
}

// The dialog joins this thread before the progress record goes, so the
// record may be written through a plain pointer; the widgets are reached
// only through the bridge.
void CUpgradeDialog::UpgradeThread(std::shared_ptr<GuiBridge<CUpgradeDialog>> bridge,
                                   UpgradeProgress* progress, UploadProcedure upload, QString path,
                                   uint8_t firmwareType, Ipv4Address deviceIp) {
  FirmwareImage image;
  FileProblem problem;
  if (!LoadImage(path, &image, &problem)) {
    bridge->Post(
        [problem, path](CUpgradeDialog& dialog) { dialog.ShowFileProblem(problem, path); });
  } else {
    const int32_t imageSize = image.Size();
    progress->position = 0;
    progress->state = kStateUploading;
    bridge->Post([imageSize](CUpgradeDialog& dialog) { dialog.ProgressThreadStart(imageSize); });
    // A status query in flight when the operator closes the dialog is given
    // up at once; a chunk is never cut, since closing waits for the last one.
    SetExchangeCancelCheck([progress] { return progress->stopWaiting.load(); });
    // The outcome is in progress->state; the result adds nothing to it.
    upload(deviceIp.data(), firmwareType, image.Data(), imageSize, progress);
    SetExchangeCancelCheck({});
  }
  bridge->Post([](CUpgradeDialog& dialog) { dialog.UpgradeThreadEnded(); });
}

void CUpgradeDialog::UpgradeThreadEnded() {
  JoinUpgradeThread();
  uploading_ = false;
  if (closeWhenEnded_) {
    done(closeResult_);
    return;
  }
  // The upgrade ended on its own: there is no wait left to give up.
  if (closeQuestion_) {
    closeQuestion_->disconnect(this);
    closeQuestion_->close();
  }
}

void CUpgradeDialog::JoinUpgradeThread() {
  if (upgradeThread_.joinable()) upgradeThread_.join();
}

void CUpgradeDialog::ProgressThreadStart(int32_t imageSize) {
  dotCount_ = 0;
  SetBarRange(progressBar_, imageSize);
  ProgressThreadPoll();
  if (!outcomeBox_) pollTimer_.start();
}

void CUpgradeDialog::ProgressThreadPoll() {
  const int32_t position = progress_.position;
  const int state = progress_.state;
  progressBar_->setValue(position);
  const UpgradeDisplayStep step = UpgradeDisplayFor(state, position, &dotCount_, layout_.maxDots);
  switch (step.kind) {
    case UpgradeDisplayStep::Kind::Label:
      SetStatusText(step.text);
      break;
    case UpgradeDisplayStep::Kind::Outcome:
      pollTimer_.stop();
      ShowOutcome(state, step.text, step.success);
      break;
    case UpgradeDisplayStep::Kind::Nothing:
      break;
  }
}

void CUpgradeDialog::ShowOutcome(int state, const QString& text, bool success) {
  lastOutcome_ = state;
  if (success) anySucceeded_ = true;
  auto* box = new QMessageBox(success ? QMessageBox::Information : QMessageBox::Critical,
                              QStringLiteral("Upgrade Result"), text, QMessageBox::Ok, this);
  connect(box, &QDialog::finished, this, &CUpgradeDialog::OnOutcomeClosed);
  outcomeBox_ = box;
  ShowMessage(box);
}

void CUpgradeDialog::OnOutcomeClosed() {
  outcomeBox_ = nullptr;
  progressBar_->setValue(0);
  labelClearTimer_.start();
}

void CUpgradeDialog::ClearLabelAndEnd() {
  SetStatusText(QString());
  emit DisplayEnded();
}

void CUpgradeDialog::ShowFileProblem(FileProblem problem, const QString& path) {
  ShowFileProblem(FileProblemText(problem, path));
}

void CUpgradeDialog::ShowFileProblem(const QString& text) {
  ShowMessage(new QMessageBox(QMessageBox::Warning, QString::fromUtf8(layout_.caption), text,
                              QMessageBox::Ok, this));
}

void CUpgradeDialog::ShowMessage(QMessageBox* box) {
  // Not modal and not run in a nested loop: the dialog and its display go on
  // while the box is open.  A child of the dialog, since a window without
  // an owner could not be used while the dialog runs modally.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

void CUpgradeDialog::StopDisplay() {
  pollTimer_.stop();
  if (labelClearTimer_.isActive()) {
    labelClearTimer_.stop();
    SetStatusText(QString());
  }
  if (outcomeBox_) {
    outcomeBox_->disconnect(this);
    outcomeBox_->close();
    outcomeBox_ = nullptr;
  }
}

void CUpgradeDialog::SetStatusText(const QString& text) {
  statusLabel_->setText(text);
  emit StatusTextChanged(text);
}
