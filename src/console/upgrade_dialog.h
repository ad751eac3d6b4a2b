// The code the two firmware upgrade dialogs share.  A dialog is described by
// UpgradeDialogLayout (its caption, its file slots with their controls and
// filters, its progress controls, its dot count and its upload procedure);
// CTxUpgradeDialog and CRxUpgradeDialog only supply that description.
//
// Threads: the GUI thread owns every widget.  UpgradeThread reads the file
// and runs the upload; it touches no widget and reaches the dialog only
// through its bridge (gui_bridge.h), handing over values.  The progress display polls the shared
// record from a timer on the GUI thread every 500 ms.  The dialog refuses to close while chunks go
// out; while the device installs it closes after a confirmation, once UpgradeThread has stopped
// following the installation.  Its destructor waits for the thread, so the thread never outlives
// the progress record it writes.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console/gui_bridge.h"
#include "link/address_text.h"
#include "upgrade/firmware_upload.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace zentrel {

// One firmware image the dialog can upload: its path edit, "..." button,
// upgrade button, file filter and firmware type.
struct UpgradeFileSlot {
  int pathEditId;
  int browseId;
  int upgradeId;
  const char* upgradeText;
  const char* szFilters;  // "Description|pattern|...||"
  uint8_t firmwareType;
};

using UploadProcedure = int (*)(const uint8_t* deviceIp, uint8_t firmwareType, const uint8_t* image,
                                int32_t imageSize, UpgradeProgress* progress);

struct UpgradeDialogLayout {
  const char* caption;
  std::vector<UpgradeFileSlot> fileSlots;
  int progressBarId;
  int statusLabelId;
  int maxDots;  // "Upgrading" is followed by 0 to maxDots dots
  UploadProcedure upload;
};

// Chooses an existing file to open; returns its full path, or an empty text
// when the operator cancels.
using FileChooser = std::function<QString(QWidget* parent, const QString& qtFilter)>;

// What can be wrong with a firmware file, as the upgrade worker hands it over.
enum class FileProblem { CannotOpen, TooLarge };

// Texts of the messages about a firmware file that cannot be used.
QString FileCannotBeOpenedText(const QString& path);
QString FileTooLargeText(const QString& path);
QString FileProblemText(FileProblem problem, const QString& path);

}  // namespace zentrel

class CUpgradeDialog : public QDialog {
  Q_OBJECT
 public:
  CUpgradeDialog(const zentrel::UpgradeDialogLayout& layout, QWidget* parent);
  ~CUpgradeDialog() override;

  void SetDeviceAddress(const uint8_t ip[4]);
  // The device's name as the page shows it; the dialog names the device it
  // upgrades by this name and its address.
  void SetDeviceName(const QString& name);
  // The state code of the last outcome shown (kStateSucceeded, ...), or -1
  // while none has been.
  int LastOutcome() const { return lastOutcome_; }
  // Whether any upgrade run in this dialog succeeded.
  bool AnySucceeded() const { return anySucceeded_; }
  // Replaces the file-open dialog (tests choose files through this).
  void SetFileChooser(zentrel::FileChooser chooser);

  // True from an upgrade button press until UpgradeThread has ended.
  bool IsUploading() const { return uploading_; }

  // Closing is refused while chunks go out (a chunk is never cut short, and
  // the setup page resumes its own polling once the dialog ends).  While the
  // device installs, closing asks first, since the device may still be
  // flashing; once confirmed the status loop stops (within about a second)
  // and the dialog then closes.
  void done(int result) override;
  // The longest the dialog follows an installation (default ten minutes);
  // applies to the next upgrade started.
  void SetInstallLimit(int milliseconds) { installLimitMilliseconds_ = milliseconds; }
  // The question shown before the dialog closes during an installation.
  static QString CloseWhileInstallingText();

 signals:
  // Every text the status label is given, in order (the empty text too).
  void StatusTextChanged(const QString& text);
  // The display has ended: its result box was closed, the bar set back to 0
  // and the label cleared.
  void DisplayEnded();

 protected:
  // Work of the "..." and upgrade buttons of file slot `slot`.
  void Browse(int slot);
  void StartUpgrade(int slot);
  QPushButton* BrowseButton(int slot) const { return slots_[slot].browse; }
  QPushButton* UpgradeButton(int slot) const { return slots_[slot].upgrade; }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct FileSlotControls {
    QLineEdit* pathEdit;
    QPushButton* browse;
    QPushButton* upgrade;
    QString path;
  };

  static void UpgradeThread(std::shared_ptr<zentrel::GuiBridge<CUpgradeDialog>> bridge,
                            zentrel::UpgradeProgress* progress, zentrel::UploadProcedure upload,
                            QString path, uint8_t firmwareType, zentrel::Ipv4Address deviceIp);
  // Queued from UpgradeThread onto the GUI thread.
  void ProgressThreadStart(int32_t imageSize);
  void UpgradeThreadEnded();
  void ShowFileProblem(const QString& text);
  void ShowFileProblem(zentrel::FileProblem problem, const QString& path);

  void ProgressThreadPoll();
  void ShowOutcome(int state, const QString& text, bool success);
  void OnOutcomeClosed();
  void ClearLabelAndEnd();
  void StopDisplay();
  void SetStatusText(const QString& text);
  void ShowMessage(QMessageBox* box);
  void JoinUpgradeThread();
  void ShowDevice();
  void AskToCloseWhileInstalling(int result);

  zentrel::UpgradeDialogLayout layout_;
  zentrel::Ipv4Address deviceIp_{};
  QString deviceName_;
  QLabel* deviceLabel_ = nullptr;
  std::vector<FileSlotControls> slots_;
  QProgressBar* progressBar_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  zentrel::FileChooser chooseFile_;

  // Written by the upload procedure, read by the display.
  zentrel::UpgradeProgress progress_;

  std::shared_ptr<zentrel::GuiBridge<CUpgradeDialog>> bridge_;
  std::thread upgradeThread_;
  bool uploading_ = false;  // GUI thread only
  int lastOutcome_ = -1;
  bool anySucceeded_ = false;

  QTimer pollTimer_;        // the display's 500 ms cadence
  QTimer labelClearTimer_;  // the display's last wait before it clears the label
  int dotCount_ = 0;
  QPointer<QMessageBox> outcomeBox_;
  QPointer<QMessageBox> closeQuestion_;
  // Set once the operator confirmed closing during an installation: the
  // dialog closes with this result when UpgradeThread has ended.
  bool closeWhenEnded_ = false;
  int closeResult_ = 0;
  int32_t installLimitMilliseconds_ = zentrel::kInstallLimitDefaultMilliseconds;
};
