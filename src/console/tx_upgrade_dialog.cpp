/*
 * Describes the transmitter's two firmware files to the shared upgrade dialog and routes each
 * button to it. A click reaches a handler here, which passes its slot number to Browse or
 * StartUpgrade, where the file check and the upload are done.
 */
#include "console/tx_upgrade_dialog.h"

#include <QPushButton>

#include "console/control_ids.h"

namespace {

// Positions in the fileSlots list below. The order must match, or a button would act on the other
// slot's file and firmware type.
enum TxFileSlot { kTxFirmwareSlot = 0, kEncoderFirmwareSlot = 1 };

zentrel::UpgradeDialogLayout TxUpgradeLayout() {
  using namespace zentrel;
  return UpgradeDialogLayout{
      "Tx Upgrade",
      {
          {ids::kTxUpgradeFirmwarePath, ids::kTxUpgradeBrowseFirmware, ids::kTxUpgradeStartFirmware,
           "Upgrade Tx FW", "Tx FW Files (*.pkg)|*.pkg|All Files (*.*)|*.*||",
           kFirmwareTransmitter},
          {ids::kTxUpgradeEncoderPath, ids::kTxUpgradeBrowseEncoder, ids::kTxUpgradeStartEncoder,
           "Upgrade Encoder FW", "Encoder FW Files (*.bin)|*.bin|All Files (*.*)|*.*||",
           kFirmwareEncoder},
      },
      ids::kTxUpgradeProgress,
      ids::kTxUpgradeStatus,
      9,
      TxFirmwareUpload,
  };
}

}  // namespace

// The base constructor has already created one pair of buttons per slot, so they exist when
// connected here.
CTxUpgradeDialog::CTxUpgradeDialog(QWidget* parent) : CUpgradeDialog(TxUpgradeLayout(), parent) {
  connect(BrowseButton(kTxFirmwareSlot), &QPushButton::clicked, this,
          &CTxUpgradeDialog::OnBrowseTxFirmware);
  connect(BrowseButton(kEncoderFirmwareSlot), &QPushButton::clicked, this,
          &CTxUpgradeDialog::OnBrowseEncoderFirmware);
  connect(UpgradeButton(kTxFirmwareSlot), &QPushButton::clicked, this,
          &CTxUpgradeDialog::OnUpgradeTxFirmware);
  connect(UpgradeButton(kEncoderFirmwareSlot), &QPushButton::clicked, this,
          &CTxUpgradeDialog::OnUpgradeEncoderFirmware);
}

CTxUpgradeDialog::~CTxUpgradeDialog() = default;

void CTxUpgradeDialog::OnBrowseTxFirmware() { Browse(kTxFirmwareSlot); }

void CTxUpgradeDialog::OnBrowseEncoderFirmware() { Browse(kEncoderFirmwareSlot); }

// Does nothing while an upload runs, while a result box is open or before a file is chosen.
void CTxUpgradeDialog::OnUpgradeTxFirmware() { StartUpgrade(kTxFirmwareSlot); }

void CTxUpgradeDialog::OnUpgradeEncoderFirmware() { StartUpgrade(kEncoderFirmwareSlot); }
