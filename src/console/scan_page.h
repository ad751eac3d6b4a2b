// The device scan page: the operator sets a scan time and starts a scan; two
// workers run it and list the transmitters and receivers as they answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

#include <QWidget>

#include "console/scan_workers.h"
#include "discovery/device_registry.h"
#include "link/address_text.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// What a finished scan hands over: how many devices of each kind the
// registry holds, and where the host listened.
struct ScanOutcome {
  int transmitters = 0;
  int receivers = 0;
  zentrel::Ipv4Address hostAddress{};
  uint16_t udpPort = 0;  // discovery replies
  uint16_t tcpPort = 0;  // command answers
};

class CZentrelDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CZentrelDlg(QWidget* parent = nullptr);
  ~CZentrelDlg() override;

  // The page becomes the visible page: counts back to 0, boxes emptied.
  void OnSetActive();
  // Another page is about to be shown; the scan page may always be left.
  bool OnKillActive();
  // The main window is closing: no worker touches the page after this.
  // Waits a bounded time for the workers to end (they end quickly once the
  // link is closed); see WorkersLeftRunning.
  void Shutdown();
  // True when Shutdown had to leave a worker running past its wait.
  bool WorkersLeftRunning() const;

  // Fills the adapter choice ("All adapters", then each usable adapter) and
  // selects the one remembered from the last run, or All when it is gone.
  // After NetworkInit: the choice goes to the link.  Disabled when the user
  // gave a discovery address, which the choice would not change.
  void LoadAdapterChoice(bool enabled);
  // The adapter's name; empty for All adapters.
  QString ChosenAdapter() const;

  // Start Scan.
  void OnStartScan();
  // Opens the About box.
  void OnAbout();

  // What the workers hand over, run on the GUI thread.  `kind` is the
  // registry's kind flag.
  void SetProgressRange(int minimum, int maximum);
  void SetProgressPosition(int position);
  void AppendDevice(int kind, const zentrel::DeviceInfo& device);
  void ShowDeviceCount(int kind, int count);
  void ScanEnded(const ScanOutcome& outcome);

  void AppendDeviceLine(int boxId, const QString& line);
  void SetStartScanEnabled(bool enabled);

 signals:
  // The operator picked another adapter.
  void AdapterChosen();
  // A scan ended (Start Scan is back).
  void ScanFinished();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ResetOutput();
  void JoinFinishedWorkers();
  void OnAdapterActivated(int index);

  QProgressBar* progress_;
  QLineEdit* scanTime_;
  QPushButton* startScan_;
  QComboBox* adapterChoice_;
  QGroupBox* txGroup_;
  QGroupBox* rxGroup_;
  QPlainTextEdit* txOutput_;
  QPlainTextEdit* rxOutput_;
  QLabel* nothingFound_;

  std::shared_ptr<zentrel::ScanBridge> session_;
  std::thread scanWorker_;
  std::thread scanMonitor_;
  bool shutDown_ = false;
  bool workersLeftRunning_ = false;
};
