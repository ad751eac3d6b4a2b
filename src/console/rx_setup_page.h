// The Rx setup page: the receiver's counterpart of the Tx setup page, on the
// same mechanics (SetupPageBase, SetupPageOf).  Besides LAN link, video lock
// and HDCP its status display shows the address of the transmitter that
// feeds the receiver.
#pragma once

#include <cstdint>

#include "console/setup_page_of.h"
#include "devices/settings_record.h"

class QGridLayout;
class QLabel;

namespace zentrel {

const SetupPageProfile& RxPageProfile();

}  // namespace zentrel

class IPTV_Rx_SetupDlg : public zentrel::SetupPageOf<zentrel::RxSettings> {
  Q_OBJECT
 public:
  explicit IPTV_Rx_SetupDlg(QWidget* parent = nullptr);

 protected:
  void AddPageParameters(QWidget* parameters, QGridLayout* parameterLayout,
                         QGridLayout* misc) override;
  void ShowVersions() override;
  void ClearVersions() override;
  void TakeVersions(const zentrel::RxSettings& read) override;

 private:
  QLabel* rxVersionLabel_ = nullptr;
};
