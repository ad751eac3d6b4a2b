#include "console/rx_setup_page.h"

IPTV_Rx_SetupDlg::IPTV_Rx_SetupDlg(QWidget* parent) : QWidget(parent) {}

void IPTV_Rx_SetupDlg::OnSetActive() {}

bool IPTV_Rx_SetupDlg::OnKillActive() { return true; }

void IPTV_Rx_SetupDlg::Shutdown() {}
