// The application: brings the link up, shows the main window until the
// operator closes it, and takes the link down again.
#pragma once

#include <memory>

#include "console/console_options.h"
#include "devices/link_session.h"

class CMyPropertySheet;
class CZentrelDlg;

namespace zentrel {
struct DemoDevices;
}

class CZentrelApp {
 public:
  // A QApplication must exist for as long as this object.
  explicit CZentrelApp(const zentrel::ConsoleOptions& options);
  ~CZentrelApp();
  CZentrelApp(const CZentrelApp&) = delete;
  CZentrelApp& operator=(const CZentrelApp&) = delete;

  // The whole run, returning the exit status: 0 after the window closed, 1
  // when the demo could not start.
  int InitInstance();

  // True when a scan worker was still running as InitInstance returned
  // (only a scan of enormous length gets there): the caller must end the
  // process at once rather than run the static destructors under it.
  bool MustEndProcessNow() const { return mustEndProcessNow_; }

  // The main window while InitInstance runs; null before and after.
  CMyPropertySheet* Sheet() const { return sheet_.get(); }

 private:
  void ScheduleUnattendedActions(CZentrelDlg* scanPage);

  zentrel::ConsoleOptions options_;
  zentrel::LinkSession link_;
  std::unique_ptr<zentrel::DemoDevices> demo_;
  std::unique_ptr<CMyPropertySheet> sheet_;
  bool mustEndProcessNow_ = false;
};
