// Firmware upgrade of a transmitter: its own firmware or that of its video
// encoder, each from its own file.
#pragma once

#include "console/upgrade_dialog.h"

class CTxUpgradeDialog : public CUpgradeDialog {
  Q_OBJECT
 public:
  explicit CTxUpgradeDialog(QWidget* parent = nullptr);
  ~CTxUpgradeDialog() override;

  void OnBrowseTxFirmware();
  void OnBrowseEncoderFirmware();
  void OnUpgradeTxFirmware();
  void OnUpgradeEncoderFirmware();
};
