// The Tx setup page: picks one transmitter found by the last scan, shows its
// settings, versions and live status, sends changed settings with Update,
// and reboots, resets or upgrades it.  The mechanics it shares with the Rx
// page live in SetupPageBase and SetupPageOf; this class holds what is the
// transmitter's own: its profile, its video boxes and its two versions.
#pragma once

#include <cstdint>

#include "console/setup_page_of.h"
#include "devices/settings_record.h"

class QGridLayout;
class QLabel;

namespace zentrel {

const SetupPageProfile& TxPageProfile();

}  // namespace zentrel

class IPTV_Tx_SetupDlg : public zentrel::SetupPageOf<zentrel::TxSettings> {
  Q_OBJECT
 public:
  explicit IPTV_Tx_SetupDlg(QWidget* parent = nullptr);

 protected:
  void AddPageParameters(QWidget* parameters, QGridLayout* parameterLayout,
                         QGridLayout* misc) override;
  void ShowVersions() override;
  void ClearVersions() override;
  void TakeVersions(const zentrel::TxSettings& read) override;

 private:
  QLabel* txVersionLabel_ = nullptr;
  QLabel* encoderVersionLabel_ = nullptr;
};
