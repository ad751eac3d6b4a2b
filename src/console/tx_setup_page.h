// The Tx setup page.  Placeholder until the page lands: an empty page with
// the interface the main window relies on.
#pragma once

#include <QWidget>

class IPTV_Tx_SetupDlg : public QWidget {
  Q_OBJECT
 public:
  explicit IPTV_Tx_SetupDlg(QWidget* parent = nullptr);
  // The page becomes the visible page.
  void OnSetActive();
  // Another page is about to be shown; true: the page may be left.
  bool OnKillActive();
  // The main window is closing: stop every worker from touching the page.
  void Shutdown();
};
