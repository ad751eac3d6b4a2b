// Firmware upgrade of a receiver.
#pragma once

#include "console/upgrade_dialog.h"

// Runs the shared upgrade dialog with a single firmware row, reached as index 0.
class CRxUpgradeDialog : public CUpgradeDialog {
  Q_OBJECT
 public:
  explicit CRxUpgradeDialog(QWidget* parent = nullptr);
  ~CRxUpgradeDialog() override;

  void OnBrowse();
  void OnUpgrade();
};
