// The Rx setup page: the receiver's counterpart of the Tx setup page, on the
// same mechanics (SetupPageBase).  Besides LAN link, video lock and HDCP its
// status display shows the address of the transmitter that feeds the
// receiver.
#pragma once

#include <cstdint>

#include "commands/command_types.h"
#include "console/setup_page_base.h"

class QComboBox;
class QLabel;

namespace zentrel {

// A receiver's settings as last read from it.
struct RxSettings {
  uint8_t deviceName[32];
  int dhcp;
  IpSetup ipSetup;
  int uartBaudrate;
  uint8_t txIp[4];  // read with the others, shown only by the status monitor
  int screenMode;
  uint16_t groupId;
  int osdMode;
  uint8_t macAddress[6];
  uint8_t rxFirmwareVersion[32];
};

const SetupPageProfile& RxPageProfile();

}  // namespace zentrel

class IPTV_Rx_SetupDlg : public zentrel::SetupPageBase {
  Q_OBJECT
 public:
  explicit IPTV_Rx_SetupDlg(QWidget* parent = nullptr);

  void ReadSettings() override;
  void ShowSettings() override;
  void ClearDeviceInfo() override;

  const zentrel::RxSettings& Settings() const { return settings_; }

 protected:
  void SendChangedSettings(const uint8_t deviceIp[4], int index, zentrel::UpdateRun& run) override;

 private:
  void OnInitDialog();

  zentrel::RxSettings settings_{};

  QLabel* rxVersionLabel_ = nullptr;
  QComboBox* screenModeList_ = nullptr;
  QComboBox* osdModeList_ = nullptr;
};
