#include "console/rx_upgrade_dialog.h"

#include <QPushButton>

#include "console/control_ids.h"

namespace {

// A receiver takes only its own firmware; the type argument has no say.
int UploadReceiverFirmware(const uint8_t* deviceIp, uint8_t /*firmwareType*/, const uint8_t* image,
                           int32_t imageSize, zentrel::UpgradeProgress* progress) {
  return zentrel::RxFirmwareUpload(deviceIp, image, imageSize, progress);
}

zentrel::UpgradeDialogLayout RxUpgradeLayout() {
  using namespace zentrel;
  return UpgradeDialogLayout{
      "Rx Upgrade",
      {
          // The receiver's firmware files carry the same filter text as the
          // transmitter's.
          {ids::kRxUpgradePath, ids::kRxUpgradeBrowse, ids::kRxUpgradeStart, "Upgrade Rx FW",
           "Tx FW Files (*.pkg)|*.pkg|All Files (*.*)|*.*||", kFirmwareReceiver},
      },
      ids::kRxUpgradeProgress,
      ids::kRxUpgradeStatus,
      17,
      UploadReceiverFirmware,
  };
}

}  // namespace

CRxUpgradeDialog::CRxUpgradeDialog(QWidget* parent) : CUpgradeDialog(RxUpgradeLayout(), parent) {
  connect(BrowseButton(0), &QPushButton::clicked, this, &CRxUpgradeDialog::OnBrowse);
  connect(UpgradeButton(0), &QPushButton::clicked, this, &CRxUpgradeDialog::OnUpgrade);
}

CRxUpgradeDialog::~CRxUpgradeDialog() = default;

void CRxUpgradeDialog::OnBrowse() { Browse(0); }

void CRxUpgradeDialog::OnUpgrade() { StartUpgrade(0); }
