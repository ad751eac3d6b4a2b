// "Upgrade Firmware..." of the Devices tab: one image to several devices of
// one kind at once, a row per device with its progress, state and outcome.
//
// Threads: one worker runs the fleet upgrade; the rows' phase and progress
// are atomics the GUI thread polls, and each device's end and the end of the
// run reach the dialog through its bridge.  Cancel starts no further device
// and lets the uploads under way send their chunk and report.  The dialog
// joins the worker before it goes.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console/gui_bridge.h"
#include "devices/device_kind.h"
#include "devices/fleet_upgrade.h"
#include "link/address_text.h"
#include "upgrade/firmware_file.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace zentrel {

struct FleetUpgradeTarget {
  Ipv4Address ip{};
  QString name;
};

class FleetUpgradeDialog : public QDialog {
  Q_OBJECT
 public:
  using FileChooser = std::function<QString(QWidget* parent)>;

  FleetUpgradeDialog(DeviceKind kind, std::vector<FleetUpgradeTarget> targets,
                     QWidget* parent = nullptr, FileChooser chooseFile = {});
  ~FleetUpgradeDialog() override;

  // The controls, for tests and for the Devices tab's own use.
  void SetFile(const QString& path);
  void SetEncoderFirmware(bool encoder);  // transmitters only
  void SetParallel(int parallel);
  // Starts the run; false (and why, in a message box) when the file cannot
  // be used.  Nothing is sent then.  After a run, another starts only once
  // a file has been chosen again.
  bool Start();
  // Cancel while running: no further device starts.
  void Stop();
  // Escape: cancels a run, closes otherwise.
  void reject() override;

  bool Running() const { return worker_.joinable() && !finished_; }
  bool Finished() const { return finished_; }
  int Succeeded() const { return succeeded_; }
  QString StateText(int row) const;
  QString OutcomeText(int row) const;
  QString SummaryText() const;
  // The rows whose installation succeeded in any run of the dialog.
  std::vector<int> UpgradedRows() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnBrowse();
  void OnCancelOrClose();
  void ShowProgress();
  void DeviceFinished(int index);
  void RunEnded(int succeeded);
  void JoinWorker();
  // The Upgrade button and the hint follow the file field.
  void ShowReadiness();
  QString DeviceCount(size_t count) const;

  DeviceKind kind_;
  std::vector<FleetUpgradeTarget> targets_;
  FileChooser chooseFile_;
  FirmwareImage image_;  // mapped for the whole run
  // Sized once and never moved: the worker and the display hold on to it.
  std::vector<FleetUpgradeRow> rows_;
  FleetCancel cancel_;
  std::vector<bool> upgraded_;
  int finishedCount_ = 0;
  int failedCount_ = 0;
  int succeeded_ = 0;
  bool finished_ = false;
  bool fileSinceRun_ = false;  // a file was chosen after the last run

  QLineEdit* path_;
  QPushButton* browse_;
  QComboBox* firmware_ = nullptr;  // transmitters: their own firmware or the encoder's
  QSpinBox* parallel_;
  QTableWidget* table_;
  std::vector<QProgressBar*> bars_;
  QLabel* summary_;
  QPushButton* start_;
  QPushButton* cancelButton_;
  QTimer* poll_;

  std::shared_ptr<GuiBridge<FleetUpgradeDialog>> bridge_;
  std::thread worker_;
};

}  // namespace zentrel
