// The Rx setup page: the receiver's counterpart of the Tx setup page, on the
// same mechanics (SetupPageBase).  Besides LAN link, video lock and HDCP its
// status display shows the address of the transmitter that feeds the
// receiver.
#pragma once

#include <cstdint>

#include "devices/settings_record.h"
#include "console/setup_page_base.h"

class QComboBox;
class QLabel;

namespace zentrel {

const SetupPageProfile& RxPageProfile();

}  // namespace zentrel

class IPTV_Rx_SetupDlg : public zentrel::SetupPageBase {
  Q_OBJECT
 public:
  explicit IPTV_Rx_SetupDlg(QWidget* parent = nullptr);

  void ShowSettings() override;
  void ClearDeviceInfo() override;

  const zentrel::RxSettings& Settings() const { return settings_; }

 protected:
  zentrel::UpdatePlan PlanUpdate() const override;
  JobWork ReadJob(const zentrel::DeviceTarget& device, bool fresh, bool versionsOnly) override;
  JobWork UpdateJob(const UpdateContext& context) override;
  QWidget* ControlOf(zentrel::SettingId setting) const override;

 private:
  void OnInitDialog();

  zentrel::RxSettings settings_{};

  QLabel* rxVersionLabel_ = nullptr;
  QComboBox* screenModeList_ = nullptr;
  QComboBox* osdModeList_ = nullptr;
};
