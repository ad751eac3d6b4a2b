#include "console/tx_setup_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/control_ids.h"
#include "console/hex_edit.h"
#include "console/setup_page_address_field.h"
#include "console/setup_page_values.h"
#include "console/setup_page_widgets.h"
#include "console/tx_upgrade_dialog.h"
#include "devices/read_plan.h"
#include "devices/setting_words.h"

namespace zentrel {

namespace {

bool RunTxUpgradeDialog(QWidget* parent, const uint8_t* deviceIp, const QString& name,
                        int* lastOutcome) {
  CTxUpgradeDialog upgradeDlg(parent);
  upgradeDlg.SetDeviceAddress(deviceIp);
  upgradeDlg.SetDeviceName(name);
  upgradeDlg.exec();
  *lastOutcome = upgradeDlg.LastOutcome();
  return upgradeDlg.AnySucceeded();
}

}  // namespace

const SetupPageProfile& TxPageProfile() {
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
  };
  return profile;
}

}  // namespace zentrel

using namespace zentrel;

IPTV_Tx_SetupDlg::IPTV_Tx_SetupDlg(QWidget* parent) : SetupPageBase(TxPageProfile(), parent) {
  OnInitDialog();
}

void IPTV_Tx_SetupDlg::OnInitDialog() {
  setWindowTitle(QStringLiteral("Tx Setup Page"));
  auto* page = new QVBoxLayout(this);

  // Device selection and information.
  auto* top = new QHBoxLayout;
  QGroupBox* selection = MakeGroup(this, QStringLiteral("Tx Device Selection"), ids::kTxSelectionGroup);
  auto* selectionLayout = new QVBoxLayout(selection);
  QComboBox* selector = MakeList(selection, ids::kTxSelector);
  selector->setMinimumContentsLength(20);
  selectionLayout->addWidget(selector);
  selectionLayout->addStretch(1);
  top->addWidget(selection);

  QGroupBox* info = MakeGroup(this, QStringLiteral("Tx Device Info"), ids::kTxInfoGroup);
  auto* infoGrid = new QGridLayout(info);
  AddValueRow(infoGrid, 0, QStringLiteral("Device Name:"), ids::kTxNameCaption, ids::kTxNameLabel);
  AddValueRow(infoGrid, 1, QStringLiteral("Device IP:"), ids::kTxIpCaption, ids::kTxIpLabel);
  txVersionLabel_ = AddValueRow(infoGrid, 2, QStringLiteral("Tx Version:"), 0, ids::kTxVersionLabel);
  encoderVersionLabel_ =
      AddValueRow(infoGrid, 3, QStringLiteral("Encoder Version:"), 0, ids::kTxEncoderVersionLabel);
  // The live status beside the identity: the page must fit a laptop screen.
  AddValueRow(infoGrid, 0, QStringLiteral("Lan Status:"), ids::kTxLanCaption, ids::kTxLanLabel, 1);
  AddValueRow(infoGrid, 1, QStringLiteral("Video Lock:"), ids::kTxLockCaption, ids::kTxLockLabel, 1);
  AddValueRow(infoGrid, 2, QStringLiteral("HDCP:"), ids::kTxHdcpCaption, ids::kTxHdcpLabel, 1);
  top->addWidget(info, 1);
  page->addLayout(top);

  // Parameters.
  QGroupBox* parameters = MakeGroup(this, QStringLiteral("Parameter Setup"));
  auto* parameterLayout = new QGridLayout(parameters);

  QGroupBox* ipGroup = MakeGroup(parameters, QStringLiteral("IP Setup"));
  auto* ipGrid = new QGridLayout(ipGroup);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("IP:")), 0, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, ids::kTxIpField), 0, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("Netmask:")), 1, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, ids::kTxNetmaskField), 1, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("Gateway:")), 2, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, ids::kTxGatewayField), 2, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("DHCP:")), 3, 0);
  ipGrid->addWidget(MakeCheckBox(ipGroup, ids::kTxDhcp, QStringLiteral("On")), 3, 1);
  ipGrid->setRowStretch(4, 1);  // rows stay together in a tall window
  parameterLayout->addWidget(ipGroup, 0, 0);

  QGroupBox* bitrateGroup = MakeGroup(parameters, QStringLiteral("Video Bitrate"));
  auto* bitrateGrid = new QGridLayout(bitrateGroup);
  fhdBitrateEdit_ = MakeEdit(bitrateGroup, ids::kTxFhdBitrate, 5, true);
  hdBitrateEdit_ = MakeEdit(bitrateGroup, ids::kTxHdBitrate, 5, true);
  sdBitrateEdit_ = MakeEdit(bitrateGroup, ids::kTxSdBitrate, 5, true);
  const struct {
    const char* caption;
    int captionId;
    QLineEdit* edit;
  } bitrateRows[] = {{"FHD:", ids::kTxFhdCaption, fhdBitrateEdit_},
                     {"HD:", 0, hdBitrateEdit_},
                     {"SD:", 0, sdBitrateEdit_}};
  int row = 0;
  for (const auto& bitrateRow : bitrateRows) {
    bitrateGrid->addWidget(MakeLabel(bitrateGroup, QString::fromLatin1(bitrateRow.caption),
                                     bitrateRow.captionId),
                           row, 0);
    bitrateGrid->addWidget(bitrateRow.edit, row, 1);
    bitrateGrid->addWidget(MakeLabel(bitrateGroup, QStringLiteral("Kbps")), row, 2);
    ++row;
  }
  // Bitrates above downscaling in the middle column.
  auto* videoColumn = new QVBoxLayout;
  videoColumn->addWidget(bitrateGroup);

  QGroupBox* downscaleGroup = MakeGroup(parameters, QStringLiteral("Downscale Setup"));
  auto* downscaleGrid = new QGridLayout(downscaleGroup);
  fhdDownscaleList_ = MakeList(downscaleGroup, ids::kTxFhdDownscale, ListItems(kFhdDownscaleItems));
  hdDownscaleList_ = MakeList(downscaleGroup, ids::kTxHdDownscale, ListItems(kHdDownscaleItems));
  downscaleGrid->addWidget(MakeLabel(downscaleGroup, QStringLiteral("Full HD:")), 0, 0);
  downscaleGrid->addWidget(fhdDownscaleList_, 0, 1);
  downscaleGrid->addWidget(MakeLabel(downscaleGroup, QStringLiteral("HD:")), 1, 0);
  downscaleGrid->addWidget(hdDownscaleList_, 1, 1);
  videoColumn->addWidget(downscaleGroup);
  videoColumn->addStretch(1);
  parameterLayout->addLayout(videoColumn, 0, 1);

  QGroupBox* miscGroup = MakeGroup(parameters, QStringLiteral("Misc Setup"));
  auto* miscGrid = new QGridLayout(miscGroup);
  outputPathList_ = MakeList(miscGroup, ids::kTxOutputPath, ListItems(kStreamOutputPathItems));
  QStringList baudrates;
  for (int i = 0; i < kBaudrateItemCount; ++i) baudrates << BaudrateItemText(i);
  auto* mac = new CHexEdit(miscGroup);
  SetControlId(mac, ids::kTxMac);
  mac->setMaxLength(12);
  miscGrid->addWidget(
      Framed(miscGroup, QStringLiteral("Group ID"), MakeEdit(miscGroup, ids::kTxGroupId, 4, true)),
      0, 0);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Uart Baudrate"),
                             MakeList(miscGroup, ids::kTxBaudrate, baudrates)),
                      0, 1);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Stream Output Path"), outputPathList_), 1, 0,
                      1, 2);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Mac Address"), mac), 2, 0, 1, 2);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Device Name"),
                             MakeEdit(miscGroup, ids::kTxNameEdit, 32, false), ids::kTxNameGroup),
                      3, 0, 1, 2);
  miscGrid->setRowStretch(4, 1);
  parameterLayout->addWidget(miscGroup, 0, 2);
  page->addWidget(parameters, 1);

  // Actions.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(MakeButton(this, ids::kTxUpdate, QStringLiteral("Update")));
  buttons->addWidget(MakeButton(this, ids::kTxReboot, QStringLiteral("Reboot")));
  buttons->addWidget(MakeButton(this, ids::kTxFirmwareUpgrade, QStringLiteral("Firmware Upgrade")));
  buttons->addWidget(MakeButton(this, ids::kTxFactoryReset, QStringLiteral("Factory Reset")));
  page->addLayout(buttons);

  FinishInitDialog();
  for (SettingId setting : {SettingId::FhdBitrate, SettingId::HdBitrate, SettingId::SdBitrate,
                            SettingId::StreamOutputPath, SettingId::FhdDownscale, SettingId::HdDownscale}) {
    WatchEdits(ControlOf(setting), setting);
  }
}

SetupPageBase::JobWork IPTV_Tx_SetupDlg::ReadJob(const DeviceTarget& device, bool fresh,
                                                 bool versionsOnly) {
  return ReadWork<TxSettings>(
      device, fresh ? TxSettings{} : settings_, versionsOnly,
      [](SetupPageBase& base, const TxSettings& read, bool versionsOnly) {
        auto& page = static_cast<IPTV_Tx_SetupDlg&>(base);
        if (versionsOnly) {
          page.settings_.txFirmwareVersion = read.txFirmwareVersion;
          page.settings_.encoderFirmwareVersion = read.encoderFirmwareVersion;
          page.ShowVersions();
          return;
        }
        page.settings_ = read;
        page.ShowSettings();
      });
}

SetupPageBase::JobWork IPTV_Tx_SetupDlg::UpdateJob(const UpdateContext& context) {
  return UpdateWork(context, settings_, &IPTV_Tx_SetupDlg::settings_);
}

QString IPTV_Tx_SetupDlg::RefusedValue() const {
  const struct {
    QLineEdit* edit;
    SettingId setting;
  } bitrates[] = {{fhdBitrateEdit_, SettingId::FhdBitrate},
                  {hdBitrateEdit_, SettingId::HdBitrate},
                  {sdBitrateEdit_, SettingId::SdBitrate}};
  for (const auto& bitrate : bitrates) {
    // The device holds 16 bits; a larger figure would arrive as another one.
    if (bitrate.edit->text().toLongLong() > static_cast<long long>(kMaxBitrateKbps)) {
      return QStringLiteral("%1 must be 0 to %2 Kbps.")
          .arg(QString::fromLatin1(SettingWords(bitrate.setting)))
          .arg(kMaxBitrateKbps);
    }
  }
  return SetupPageBase::RefusedValue();
}

QWidget* IPTV_Tx_SetupDlg::ControlOf(SettingId setting) const {
  switch (setting) {
    case SettingId::FhdBitrate:
      return fhdBitrateEdit_;
    case SettingId::HdBitrate:
      return hdBitrateEdit_;
    case SettingId::SdBitrate:
      return sdBitrateEdit_;
    case SettingId::StreamOutputPath:
      return outputPathList_;
    case SettingId::FhdDownscale:
      return fhdDownscaleList_;
    case SettingId::HdDownscale:
      return hdDownscaleList_;
    default:
      return SetupPageBase::ControlOf(setting);
  }
}

void IPTV_Tx_SetupDlg::ShowVersions() {
  txVersionLabel_->setText(DecodeTextField(settings_.txFirmwareVersion.value.data()));
  encoderVersionLabel_->setText(DecodeTextField(settings_.encoderFirmwareVersion.value.data()));
}

void IPTV_Tx_SetupDlg::ShowSettings() {
  DeviceTarget device{};
  if (!CurrentDevice(&device)) return;
  const TxSettings& s = settings_;
  ShowCommonControls(s.dhcp.value, s.ipSetup.value, s.groupId.value, s.uartBaudrate.value,
                     s.macAddress.value.data(), s.deviceName.value.data());
  outputPathList_->setCurrentIndex(IndexForStreamOutputPath(s.streamOutputPath.value));
  fhdDownscaleList_->setCurrentIndex(IndexForFhdDownscale(s.fhdDownscale.value));
  hdDownscaleList_->setCurrentIndex(IndexForHdDownscale(s.hdDownscale.value));
  fhdBitrateEdit_->setText(QString::number(s.fhdBitrate.value));
  hdBitrateEdit_->setText(QString::number(s.hdBitrate.value));
  sdBitrateEdit_->setText(QString::number(s.sdBitrate.value));
  // Only a name read from this device may rename its list entry.
  if (s.deviceName.read) {
    ShowDeviceIdentity(s.deviceName.value.data());
  } else {
    ShowDeviceIp();
    ShowDeviceName();
  }
  ShowVersions();
}

void IPTV_Tx_SetupDlg::ClearDeviceInfo() {
  ClearCommonControls();
  txVersionLabel_->setText(QStringLiteral("-----"));
  encoderVersionLabel_->setText(QStringLiteral("-----"));
  fhdBitrateEdit_->clear();
  hdBitrateEdit_->clear();
  sdBitrateEdit_->clear();
  outputPathList_->setCurrentIndex(0);
  fhdDownscaleList_->setCurrentIndex(0);
  hdDownscaleList_->setCurrentIndex(0);
}

UpdatePlan IPTV_Tx_SetupDlg::PlanUpdate() const {
  const TxSettings& s = settings_;
  TxSettings wanted = WantedCommon(s);
  Give(&wanted.streamOutputPath, s.streamOutputPath, SettingId::StreamOutputPath,
       StreamOutputPathForIndex(outputPathList_->currentIndex()));
  Give(&wanted.fhdDownscale, s.fhdDownscale, SettingId::FhdDownscale,
       FhdDownscaleForIndex(fhdDownscaleList_->currentIndex()));
  Give(&wanted.hdDownscale, s.hdDownscale, SettingId::HdDownscale,
       HdDownscaleForIndex(hdDownscaleList_->currentIndex()));
  Give(&wanted.fhdBitrate, s.fhdBitrate, SettingId::FhdBitrate, LeadingDecimal16(fhdBitrateEdit_->text()));
  Give(&wanted.hdBitrate, s.hdBitrate, SettingId::HdBitrate, LeadingDecimal16(hdBitrateEdit_->text()));
  Give(&wanted.sdBitrate, s.sdBitrate, SettingId::SdBitrate, LeadingDecimal16(sdBitrateEdit_->text()));
  return PlanChangedSettings(s, wanted);
}
