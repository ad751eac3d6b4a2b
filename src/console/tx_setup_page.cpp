/*
 * Supplies the transmitter's side of the shared setup page: constant tables and a profile of
 * control ids that SetupPageOf works from, and overrides for what only this page has. The
 * constructor hands over the profile, builds the page and then looks up the two version labels by
 * id, so that order matters. A read's versions travel from TakeVersions into settings_ and from
 * there through ShowVersions to the labels.
 */
#include "console/tx_setup_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/control_ids.h"
#include "console/setup_page_values.h"
#include "console/setup_page_widgets.h"
#include "console/tx_upgrade_dialog.h"
#include "devices/setting_words.h"

namespace zentrel {

namespace {

// Returns true if any upgrade in this dialog succeeded, while *lastOutcome tells only about the
// latest one: a success followed by a failure gives true with the failure's state code. It is -1
// when no outcome was shown, also when the last file started could not be loaded.
bool RunTxUpgradeDialog(QWidget* parent, const uint8_t* deviceIp, const QString& name,
                        int* lastOutcome) {
  CTxUpgradeDialog upgradeDlg(parent);
  upgradeDlg.SetDeviceAddress(deviceIp);
  upgradeDlg.SetDeviceName(name);
  // Blocks until the dialog closes, so both results below are final when read.
  upgradeDlg.exec();
  *lastOutcome = upgradeDlg.LastOutcome();
  return upgradeDlg.AnySucceeded();
}

// The constructor finds its labels by these same two ids; change them together.
constexpr InfoRow kTxInfoRows[] = {{"Tx Version:", ids::kTxVersionLabel},
                                   {"Encoder Version:", ids::kTxEncoderVersionLabel}};
// In the order they take the Tab key, after the output path (row 1).
constexpr MiscCell kTxMiscCells[] = {{MiscControl::MacAddress, 2, 0, 2},
                                     {MiscControl::GroupId, 0, 0},
                                     {MiscControl::Baudrate, 0, 1},
                                     {MiscControl::DeviceName, 3, 0, 2}};
// The device holds each bitrate in 16 bits.
const SettingControl kTxSettingControls[] = {
    {SettingId::FhdBitrate, ids::kTxFhdBitrate, nullptr, nullptr, kMaxBitrateKbps, "Kbps"},
    {SettingId::HdBitrate, ids::kTxHdBitrate, nullptr, nullptr, kMaxBitrateKbps, "Kbps"},
    {SettingId::SdBitrate, ids::kTxSdBitrate, nullptr, nullptr, kMaxBitrateKbps, "Kbps"},
    {SettingId::FhdDownscale, ids::kTxFhdDownscale, IndexForFhdDownscale, FhdDownscaleForIndex},
    {SettingId::HdDownscale, ids::kTxHdDownscale, IndexForHdDownscale, HdDownscaleForIndex},
    {SettingId::StreamOutputPath, ids::kTxOutputPath, IndexForStreamOutputPath,
     StreamOutputPathForIndex},
};

}  // namespace

const SetupPageProfile& TxPageProfile() {
  // Built on the first call and kept until the program ends, so references to it, such as those
  // the worker threads take, stay valid. The feeding transmitter's label is 0 because the monitor
  // fills that address only for receivers. With rebootDisablesAllButtons false, RebootThread
  // passes false to DisableButtonsForAction, whereas a factory reset passes true for either kind.
  static const SetupPageProfile profile{
      .selector = ids::kTxSelector,
      .nameLabel = ids::kTxNameLabel,
      .ipLabel = ids::kTxIpLabel,
      .ipField = ids::kTxIpField,
      .netmaskField = ids::kTxNetmaskField,
      .gatewayField = ids::kTxGatewayField,
      .dhcpBox = ids::kTxDhcp,
      .baudrateList = ids::kTxBaudrate,
      .macField = ids::kTxMac,
      .groupIdEdit = ids::kTxGroupId,
      .nameEdit = ids::kTxNameEdit,
      .updateButton = ids::kTxUpdate,
      .rebootButton = ids::kTxReboot,
      .upgradeButton = ids::kTxFirmwareUpgrade,
      .factoryResetButton = ids::kTxFactoryReset,
      .lanLabel = ids::kTxLanLabel,
      .lockLabel = ids::kTxLockLabel,
      .hdcpLabel = ids::kTxHdcpLabel,
      .feedingTxLabel = 0,
      .kind = DeviceKind::Transmitter,
      .infoGroup = ids::kTxInfoGroup,
      .RunUpgradeDialog = RunTxUpgradeDialog,
      .rebootDisablesAllButtons = false,
      .rebootTakesStaticAddress = true,
      .layout = {.kindWord = "Tx",
                 .selectionGroup = ids::kTxSelectionGroup,
                 .nameCaption = ids::kTxNameCaption,
                 .ipCaption = ids::kTxIpCaption,
                 .lanCaption = ids::kTxLanCaption,
                 .lockCaption = ids::kTxLockCaption,
                 .hdcpCaption = ids::kTxHdcpCaption,
                 .infoRows = kTxInfoRows,
                 .miscCells = kTxMiscCells,
                 .miscStretchRow = 4,
                 .groupIdDigitsOnly = true,
                 .nameMaxLength = 32,
                 .nameGroup = ids::kTxNameGroup},
      .settingControls = kTxSettingControls,
  };
  return profile;
}

}  // namespace zentrel

using namespace zentrel;

IPTV_Tx_SetupDlg::IPTV_Tx_SetupDlg(QWidget* parent) : SetupPageOf(TxPageProfile(), parent) {
  // Called here and not left to a base constructor, from which virtual calls would not reach this
  // class's overrides.
  BuildPage();
  txVersionLabel_ = FindControl<QLabel>(this, ids::kTxVersionLabel);
  encoderVersionLabel_ = FindControl<QLabel>(this, ids::kTxEncoderVersionLabel);
}

// Fills column 1 of the parameter grid with the bitrate and downscale groups and puts the output
// path into the misc grid. The edits and lists get the ids that kTxSettingControls names, which is
// what ties each control to its setting.
void IPTV_Tx_SetupDlg::AddPageParameters(QWidget* parameters, QGridLayout* parameterLayout,
                                         QGridLayout* misc) {
  QGroupBox* bitrateGroup = MakeGroup(parameters, QStringLiteral("Video Bitrate"));
  auto* bitrateGrid = new QGridLayout(bitrateGroup);
  const struct {
    const char* caption;
    int captionId;
    int editId;
  } bitrateRows[] = {{"FHD:", ids::kTxFhdCaption, ids::kTxFhdBitrate},
                     {"HD:", 0, ids::kTxHdBitrate},
                     {"SD:", 0, ids::kTxSdBitrate}};
  int row = 0;
  for (const auto& bitrateRow : bitrateRows) {
    bitrateGrid->addWidget(
        MakeLabel(bitrateGroup, QString::fromLatin1(bitrateRow.caption), bitrateRow.captionId), row,
        0);
    // Five digits are enough for 65535, the largest 16-bit value, but also admit 99999; the value
    // limit is the separate kMaxBitrateKbps in kTxSettingControls.
    bitrateGrid->addWidget(MakeEdit(bitrateGroup, bitrateRow.editId, 5, true), row, 1);
    bitrateGrid->addWidget(MakeLabel(bitrateGroup, QStringLiteral("Kbps")), row, 2);
    ++row;
  }
  // Bitrates above downscaling in the middle column.
  auto* videoColumn = new QVBoxLayout;
  videoColumn->addWidget(bitrateGroup);

  QGroupBox* downscaleGroup = MakeGroup(parameters, QStringLiteral("Downscale Setup"));
  auto* downscaleGrid = new QGridLayout(downscaleGroup);
  downscaleGrid->addWidget(MakeLabel(downscaleGroup, QStringLiteral("Full HD:")), 0, 0);
  downscaleGrid->addWidget(
      MakeList(downscaleGroup, ids::kTxFhdDownscale, ListItems(kFhdDownscaleItems)), 0, 1);
  downscaleGrid->addWidget(MakeLabel(downscaleGroup, QStringLiteral("HD:")), 1, 0);
  downscaleGrid->addWidget(
      MakeList(downscaleGroup, ids::kTxHdDownscale, ListItems(kHdDownscaleItems)), 1, 1);
  videoColumn->addWidget(downscaleGroup);
  // Takes up the spare height, so both groups stay together at the top.
  videoColumn->addStretch(1);
  parameterLayout->addLayout(videoColumn, 0, 1);

  // The grid must already be installed on its group, or this would be null and the list would have
  // no parent.
  QWidget* miscGroup = misc->parentWidget();
  QComboBox* outputPath =
      MakeList(miscGroup, ids::kTxOutputPath, ListItems(kStreamOutputPathItems));
  // Row 1 across both columns is the place kTxMiscCells leaves free: its cells use rows 0, 2 and
  // 3.
  misc->addWidget(Framed(miscGroup, QStringLiteral("Stream Output Path"), outputPath), 1, 0, 1, 2);
}

// Copies the two versions and leaves every other setting in settings_ as it was; the labels change
// only with ShowVersions.
void IPTV_Tx_SetupDlg::TakeVersions(const TxSettings& read) {
  settings_.txFirmwareVersion = read.txFirmwareVersion;
  settings_.encoderFirmwareVersion = read.encoderFirmwareVersion;
}

void IPTV_Tx_SetupDlg::ShowVersions() {
  txVersionLabel_->setText(DecodeTextField(settings_.txFirmwareVersion.value.data()));
  encoderVersionLabel_->setText(DecodeTextField(settings_.encoderFirmwareVersion.value.data()));
}

// Resets the labels only. settings_ keeps its versions, so a later ShowVersions would bring them
// back.
void IPTV_Tx_SetupDlg::ClearVersions() {
  txVersionLabel_->setText(QStringLiteral("-----"));
  encoderVersionLabel_->setText(QStringLiteral("-----"));
}
