// The Tx setup page: picks one transmitter found by the last scan, shows its
// settings, versions and live status, sends changed settings with Update,
// and reboots, resets or upgrades it.  The mechanics it shares with the Rx
// page live in SetupPageBase; this class holds what is the transmitter's own.
#pragma once

#include <cstdint>

#include "devices/settings_record.h"
#include "console/setup_page_base.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace zentrel {

const SetupPageProfile& TxPageProfile();

}  // namespace zentrel

class IPTV_Tx_SetupDlg : public zentrel::SetupPageBase {
  Q_OBJECT
 public:
  explicit IPTV_Tx_SetupDlg(QWidget* parent = nullptr);

  void ShowSettings() override;
  void ClearDeviceInfo() override;

  const zentrel::TxSettings& Settings() const { return settings_; }

 protected:
  zentrel::UpdatePlan PlanUpdate() const override;
  JobWork ReadJob(const zentrel::DeviceTarget& device, bool fresh, bool versionsOnly) override;
  JobWork UpdateJob(const UpdateContext& context) override;
  QString RefusedValue() const override;
  QWidget* ControlOf(zentrel::SettingId setting) const override;
  std::optional<zentrel::Ipv4Address> StaticAddressOfRecord() const override {
    return StaticAddressIn(settings_);
  }

 private:
  void OnInitDialog();
  void ShowVersions();

  // As last read from the device.
  zentrel::TxSettings settings_{};

  QLabel* txVersionLabel_ = nullptr;
  QLabel* encoderVersionLabel_ = nullptr;
  QLineEdit* fhdBitrateEdit_ = nullptr;
  QLineEdit* hdBitrateEdit_ = nullptr;
  QLineEdit* sdBitrateEdit_ = nullptr;
  QComboBox* fhdDownscaleList_ = nullptr;
  QComboBox* hdDownscaleList_ = nullptr;
  QComboBox* outputPathList_ = nullptr;
};
