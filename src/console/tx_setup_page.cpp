#include "console/tx_setup_page.h"

IPTV_Tx_SetupDlg::IPTV_Tx_SetupDlg(QWidget* parent) : QWidget(parent) {}

void IPTV_Tx_SetupDlg::OnSetActive() {}

bool IPTV_Tx_SetupDlg::OnKillActive() { return true; }

void IPTV_Tx_SetupDlg::Shutdown() {}
