#include "console/rx_setup_page.h"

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
#include "console/rx_upgrade_dialog.h"
#include "devices/read_plan.h"

namespace zentrel {

namespace {

bool RunRxUpgradeDialog(QWidget* parent, const uint8_t* deviceIp, const QString& name,
                        int* lastOutcome) {
  CRxUpgradeDialog upgradeDlg(parent);
  upgradeDlg.SetDeviceAddress(deviceIp);
  upgradeDlg.SetDeviceName(name);
  upgradeDlg.exec();
  *lastOutcome = upgradeDlg.LastOutcome();
  return upgradeDlg.AnySucceeded();
}

}  // namespace

const SetupPageProfile& RxPageProfile() {
  static const SetupPageProfile profile{
      .selector = ids::kRxSelector,
      .nameLabel = ids::kRxNameLabel,
      .ipLabel = ids::kRxIpLabel,
      .ipField = ids::kRxIpField,
      .netmaskField = ids::kRxNetmaskField,
      .gatewayField = ids::kRxGatewayField,
      .dhcpBox = ids::kRxDhcp,
      .baudrateList = ids::kRxBaudrate,
      .macField = ids::kRxMac,
      .groupIdEdit = ids::kRxGroupId,
      .nameEdit = ids::kRxNameEdit,
      .updateButton = ids::kRxUpdate,
      .rebootButton = ids::kRxReboot,
      .upgradeButton = ids::kRxFirmwareUpgrade,
      .factoryResetButton = ids::kRxFactoryReset,
      .lanLabel = ids::kRxLanLabel,
      .lockLabel = ids::kRxLockLabel,
      .hdcpLabel = ids::kRxHdcpLabel,
      .feedingTxLabel = ids::kRxTxIpLabel,
      .kind = DeviceKind::Receiver,
      .infoGroup = ids::kRxInfoGroup,
      .RunUpgradeDialog = RunRxUpgradeDialog,
      .rebootDisablesAllButtons = true,
      .rebootTakesStaticAddress = false,
  };
  return profile;
}

}  // namespace zentrel

using namespace zentrel;

IPTV_Rx_SetupDlg::IPTV_Rx_SetupDlg(QWidget* parent) : SetupPageBase(RxPageProfile(), parent) {
  OnInitDialog();
}

void IPTV_Rx_SetupDlg::OnInitDialog() {
  setWindowTitle(QStringLiteral("Rx Setup Page"));
  auto* page = new QVBoxLayout(this);

  // Device selection and information.
  auto* top = new QHBoxLayout;
  QGroupBox* selection = MakeGroup(this, QStringLiteral("Rx Device Selection"), ids::kRxSelectionGroup);
  auto* selectionLayout = new QVBoxLayout(selection);
  QComboBox* selector = MakeList(selection, ids::kRxSelector);
  selector->setMinimumContentsLength(20);
  selectionLayout->addWidget(selector);
  selectionLayout->addStretch(1);
  top->addWidget(selection);

  QGroupBox* info = MakeGroup(this, QStringLiteral("Rx Device Info"), ids::kRxInfoGroup);
  auto* infoGrid = new QGridLayout(info);
  AddValueRow(infoGrid, 0, QStringLiteral("Device Name:"), ids::kRxNameCaption, ids::kRxNameLabel);
  AddValueRow(infoGrid, 1, QStringLiteral("Device IP:"), ids::kRxIpCaption, ids::kRxIpLabel);
  AddValueRow(infoGrid, 2, QStringLiteral("Tx Device IP:"), 0, ids::kRxTxIpLabel);
  rxVersionLabel_ = AddValueRow(infoGrid, 3, QStringLiteral("Rx Version:"), 0, ids::kRxVersionLabel);
  // The live status beside the identity: the page must fit a laptop screen.
  AddValueRow(infoGrid, 0, QStringLiteral("Lan Status:"), ids::kRxLanCaption, ids::kRxLanLabel, 1);
  AddValueRow(infoGrid, 1, QStringLiteral("Video Lock:"), ids::kRxLockCaption, ids::kRxLockLabel, 1);
  AddValueRow(infoGrid, 2, QStringLiteral("HDCP:"), ids::kRxHdcpCaption, ids::kRxHdcpLabel, 1);
  top->addWidget(info, 1);
  page->addLayout(top);

  // Parameters.
  QGroupBox* parameters = MakeGroup(this, QStringLiteral("Parameter Setup"));
  auto* parameterLayout = new QGridLayout(parameters);

  QGroupBox* ipGroup = MakeGroup(parameters, QStringLiteral("IP Setup"));
  auto* ipGrid = new QGridLayout(ipGroup);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("IP:")), 0, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, ids::kRxIpField), 0, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("Netmask:")), 1, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, ids::kRxNetmaskField), 1, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("Gateway:")), 2, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, ids::kRxGatewayField), 2, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("DHCP:")), 3, 0);
  ipGrid->addWidget(MakeCheckBox(ipGroup, ids::kRxDhcp, QStringLiteral("On")), 3, 1);
  ipGrid->setRowStretch(4, 1);  // rows stay together in a tall window
  parameterLayout->addWidget(ipGroup, 0, 0);

  QGroupBox* displayGroup = MakeGroup(parameters, QStringLiteral("Display Setup"));
  auto* displayLayout = new QVBoxLayout(displayGroup);
  screenModeList_ = MakeList(displayGroup, ids::kRxScreenMode, ListItems(kScreenModeItems));
  osdModeList_ = MakeList(displayGroup, ids::kRxOsdMode, ListItems(kOsdModeItems));
  displayLayout->addWidget(Framed(displayGroup, QStringLiteral("Screen Mode"), screenModeList_));
  displayLayout->addWidget(Framed(displayGroup, QStringLiteral("OSD Information"), osdModeList_));
  displayLayout->addStretch(1);
  parameterLayout->addWidget(displayGroup, 0, 1);

  QGroupBox* miscGroup = MakeGroup(parameters, QStringLiteral("Misc Setup"));
  auto* miscGrid = new QGridLayout(miscGroup);
  QStringList baudrates;
  for (int i = 0; i < kBaudrateItemCount; ++i) baudrates << BaudrateItemText(i);
  auto* mac = new CHexEdit(miscGroup);
  SetControlId(mac, ids::kRxMac);
  mac->setMaxLength(12);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Uart Baudrate"),
                             MakeList(miscGroup, ids::kRxBaudrate, baudrates)),
                      0, 0);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Mac Address"), mac), 0, 1);
  // The group ID takes any characters; an Update sends its leading digits.
  miscGrid->addWidget(
      Framed(miscGroup, QStringLiteral("Group ID"), MakeEdit(miscGroup, ids::kRxGroupId, 4, false)),
      1, 0);
  miscGrid->addWidget(Framed(miscGroup, QStringLiteral("Device Name"),
                             MakeEdit(miscGroup, ids::kRxNameEdit, 0, false)),
                      1, 1);
  miscGrid->setRowStretch(2, 1);
  parameterLayout->addWidget(miscGroup, 0, 2);
  page->addWidget(parameters, 1);

  // Actions.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(MakeButton(this, ids::kRxUpdate, QStringLiteral("Update")));
  buttons->addWidget(MakeButton(this, ids::kRxReboot, QStringLiteral("Reboot")));
  buttons->addWidget(MakeButton(this, ids::kRxFirmwareUpgrade, QStringLiteral("Firmware Upgrade")));
  buttons->addWidget(MakeButton(this, ids::kRxFactoryReset, QStringLiteral("Factory Reset")));
  page->addLayout(buttons);

  FinishInitDialog();
  WatchEdits(screenModeList_, SettingId::ScreenMode);
  WatchEdits(osdModeList_, SettingId::OsdMode);
}

SetupPageBase::JobWork IPTV_Rx_SetupDlg::ReadJob(const DeviceTarget& device, bool fresh,
                                                 bool versionsOnly) {
  return ReadWork<RxSettings>(
      device, fresh ? RxSettings{} : settings_, versionsOnly,
      [](SetupPageBase& base, const RxSettings& read, bool versionsOnly) {
        auto& page = static_cast<IPTV_Rx_SetupDlg&>(base);
        if (versionsOnly) {
          page.settings_.rxFirmwareVersion = read.rxFirmwareVersion;
          page.rxVersionLabel_->setText(DecodeTextField(read.rxFirmwareVersion.value.data()));
          return;
        }
        page.settings_ = read;
        page.ShowSettings();
      });
}

SetupPageBase::JobWork IPTV_Rx_SetupDlg::UpdateJob(const UpdateContext& context) {
  return UpdateWork(context, settings_, &IPTV_Rx_SetupDlg::settings_);
}

QWidget* IPTV_Rx_SetupDlg::ControlOf(SettingId setting) const {
  switch (setting) {
    case SettingId::ScreenMode:
      return screenModeList_;
    case SettingId::OsdMode:
      return osdModeList_;
    default:
      return SetupPageBase::ControlOf(setting);
  }
}

void IPTV_Rx_SetupDlg::ShowSettings() {
  DeviceTarget device{};
  if (!CurrentDevice(&device)) return;
  const RxSettings& s = settings_;
  ShowCommonControls(s.dhcp.value, s.ipSetup.value, s.groupId.value, s.uartBaudrate.value,
                     s.macAddress.value.data(), s.deviceName.value.data());
  screenModeList_->setCurrentIndex(IndexForScreenMode(s.screenMode.value));
  // Only a name read from this device may rename its list entry.
  if (s.deviceName.read) {
    ShowDeviceIdentity(s.deviceName.value.data());
  } else {
    ShowDeviceIp();
    ShowDeviceName();
  }
  osdModeList_->setCurrentIndex(IndexForOsdMode(s.osdMode.value));
  rxVersionLabel_->setText(DecodeTextField(s.rxFirmwareVersion.value.data()));
}

void IPTV_Rx_SetupDlg::ClearDeviceInfo() {
  // The version label keeps the version of the receiver loaded before.
  ClearCommonControls();
  screenModeList_->setCurrentIndex(0);
  osdModeList_->setCurrentIndex(0);
}

UpdatePlan IPTV_Rx_SetupDlg::PlanUpdate() const {
  RxSettings wanted = WantedCommon(settings_);
  Give(&wanted.screenMode, settings_.screenMode, SettingId::ScreenMode,
       ScreenModeForIndex(screenModeList_->currentIndex()));
  Give(&wanted.osdMode, settings_.osdMode, SettingId::OsdMode, OsdModeForIndex(osdModeList_->currentIndex()));
  return PlanChangedSettings(settings_, wanted);
}
