// The Tx setup page: picks one transmitter found by the last scan, shows its
// settings, versions and live status, sends changed settings with Update,
// and reboots, resets or upgrades it.  The mechanics it shares with the Rx
// page live in SetupPageBase; this class holds what is the transmitter's own.
#pragma once

#include <cstdint>

#include "commands/command_types.h"
#include "console/setup_page_base.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace zentrel {

// A transmitter's settings as last read from it.
struct TxSettings {
  uint8_t deviceName[32];
  int dhcp;
  IpSetup ipSetup;
  int uartBaudrate;
  uint16_t fhdBitrate;
  uint16_t hdBitrate;
  uint16_t sdBitrate;
  int streamOutputPath;
  int fhdDownscale;
  int hdDownscale;
  uint16_t groupId;
  uint8_t macAddress[6];
  uint8_t txFirmwareVersion[32];
  uint8_t encoderFirmwareVersion[32];
};

const SetupPageProfile& TxPageProfile();

}  // namespace zentrel

class IPTV_Tx_SetupDlg : public zentrel::SetupPageBase {
  Q_OBJECT
 public:
  explicit IPTV_Tx_SetupDlg(QWidget* parent = nullptr);

  void ReadSettings() override;
  void ShowSettings() override;
  void ClearDeviceInfo() override;

  const zentrel::TxSettings& Settings() const { return settings_; }

 protected:
  void SendChangedSettings(const uint8_t deviceIp[4], int index, zentrel::UpdateRun& run) override;

 private:
  void OnInitDialog();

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
