// The Devices tab: every device of the last scan read at once through the
// fleet runner, in a sortable, filterable table with its conflicts marked,
// a live status, a routing matrix and an export.
//
// Whatever changes a device (a route, a restore, an upgrade) and every live
// poll re-reads what the change can affect, so that every column and the
// matrix show one state.  The live poll runs only while the tab is shown.
//
// Threads: one worker at a time reads, refreshes or routes on copies of the
// devices and hands its result to the GUI thread through the page's bridge;
// the page owns it and joins it before it goes.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QWidget>

#include "console/fleet_upgrade_dialog.h"
#include "console/gui_bridge.h"
#include "console/restore_confirm_dialog.h"
#include "devices/fleet_backup.h"
#include "devices/fleet_inventory.h"
#include "devices/fleet_runner.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;

namespace zentrel {

class DevicesFilterModel;
class DevicesTableModel;

class DevicesPage : public QWidget {
  Q_OBJECT
 public:
  explicit DevicesPage(QWidget* parent = nullptr);
  ~DevicesPage() override;

  // Activation: reads the devices again when the registry holds another
  // scan's result than the one shown.
  void OnSetActive();
  bool OnKillActive() { return true; }
  void Shutdown();

  // Reads every device the registry lists (the Refresh button).
  void Refresh();
  // Writes the rows the filter shows, in the order shown, as CSV (a .csv
  // name) or JSON; false when it cannot.
  bool ExportTo(const QString& path) const;
  // Save Settings...: every device read completely into a backup file;
  // false (and why, in the status line) when it cannot be written.
  bool SaveSettingsTo(const QString& path);
  // Restore Settings..., first half: reads and checks a backup and matches
  // it to the devices shown; the differences per device, for the operator
  // to confirm.  False with the reason when the file is refused.
  bool PrepareRestore(const QString& path, RestorePreview* preview);
  // Second half: writes what differs, reads back, reports in the status line.
  void RunRestore();
  // Upgrade Firmware...: the selected devices, all of one kind, for the
  // fleet upgrade dialog; false (and why, in the status line) otherwise.
  bool SelectedUpgradeTargets(DeviceKind* kind, std::vector<FleetUpgradeTarget>* targets);
  // After an upgrade: the firmware versions of these devices read again.
  void ReadVersionsOf(const std::vector<FleetUpgradeTarget>& targets);
  // A click in the routing matrix (or Space or Enter on a cell): receiver
  // row, transmitter column, as the matrix shows them.
  void RouteCell(int receiverRow, int transmitterColumn);

  bool Busy() const { return worker_.joinable() && !workerDone_.load(); }
  // What closing the window now would break ("a restore", "a firmware
  // upgrade"), or empty when nothing is under way that must not be cut off.
  QString WorkUnderWay() const;
  DevicesTableModel* Model() const { return model_; }
  DevicesFilterModel* Proxy() const { return proxy_; }
  QTableView* Table() const { return table_; }
  QTableWidget* Matrix() const { return matrix_; }
  QPushButton* UpgradeButton() const { return upgrade_; }
  QTimer* LiveTimer() const { return liveTimer_; }
  QCheckBox* LiveCheck() const { return live_; }
  QLineEdit* FilterField() const { return filter_; }
  QString SummaryText() const;
  // The last message, without the time it is shown with.
  QString StatusText() const;
  QString LiveText() const;

 signals:
  // A double-click on a row: show the device on its setup page.
  void OpenDeviceRequested(bool transmitter, const QString& ip);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  template <class Work>
  bool StartWorker(Work work);
  void JoinWorker();
  void ShowDevices(std::vector<InventoryDevice> devices, bool fresh);
  // Puts re-read devices back in their rows (matched by kind and address).
  void ShowReread(const std::vector<InventoryDevice>& reread);
  void RefreshStatus();
  void StartOrStopLive();
  void RebuildMatrix();
  void UpdateSummary();
  void UpdateUpgradeButton();
  void SetStatus(const QString& message);
  // The model rows the filter shows, in the order shown.
  std::vector<int> ShownRows() const;
  QString DeviceLabel(int row) const;
  // A restore target: its row's label, or the saved name and address.
  QString RestoreLabel(const SavedNetwork& network, const RestoreTarget& target) const;
  void OnExport();
  void OnDoubleClicked(const QModelIndex& index);
  void OnSaveSettings();
  void OnRestoreSettings();
  void OnUpgradeFirmware();

  DevicesTableModel* model_;
  DevicesFilterModel* proxy_;
  QTableView* table_;
  QTableWidget* matrix_;
  QLineEdit* filter_;
  QCheckBox* live_;
  QPushButton* refresh_;
  QPushButton* export_;
  QPushButton* save_;
  QPushButton* restore_;
  QPushButton* upgrade_;
  QProgressBar* progress_;
  QLabel* liveStamp_;
  QLabel* matrixLabel_;
  QLabel* summary_;
  QLabel* status_;
  QString statusMessage_;
  QTimer* liveTimer_;
  FleetUpgradeDialog* upgradeDialog_ = nullptr;  // while it is open
  bool restoring_ = false;
  // The receivers and transmitters of the matrix, as indexes into the model.
  std::vector<int> matrixRx_;
  std::vector<int> matrixTx_;
  std::vector<DeviceInfo> shownScan_;  // the registry's lists the table was read from
  // A restore the operator has been shown and may confirm.
  std::shared_ptr<SavedNetwork> restoreNetwork_;
  std::vector<RestoreTarget> restoreTargets_;

  FleetCancel cancel_;
  GuiBridge<DevicesPage> bridge_{this};
  std::atomic<bool> workerDone_{true};
  std::thread worker_;  // last: started once the rest is set up
};

}  // namespace zentrel
