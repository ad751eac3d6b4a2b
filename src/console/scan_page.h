// The device scan page: the operator sets a scan time and starts a scan; two
// workers run it and list the transmitters and receivers as they answer.
#pragma once

#include <memory>
#include <thread>

#include <QWidget>

#include "console/scan_session.h"

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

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

  // Start Scan.
  void OnStartScan();
  // Opens the About box.
  void OnAbout();

  // Changes the workers ask for, run on the GUI thread.
  void SetProgressRange(int minimum, int maximum);
  void SetProgressPosition(int position);
  void AppendDeviceLine(int boxId, const QString& name);
  void SetGroupText(int groupId, const QString& text);
  void SetStartScanEnabled(bool enabled);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ResetOutput();
  void JoinFinishedWorkers();

  QProgressBar* progress_;
  QLineEdit* scanTime_;
  QPushButton* startScan_;
  QGroupBox* txGroup_;
  QGroupBox* rxGroup_;
  QPlainTextEdit* txOutput_;
  QPlainTextEdit* rxOutput_;

  std::shared_ptr<zentrel::ScanSession> session_;
  std::thread scanWorker_;
  std::thread scanMonitor_;
  bool shutDown_ = false;
  bool workersLeftRunning_ = false;
};
