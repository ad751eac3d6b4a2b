/*
 * Fits the shared setup page to receivers. Most of the difference is data: one profile names the
 * page's controls, lays out its fields, ties two settings to their lists and supplies the function
 * that opens the upgrade dialog. The class adds what the profile does not carry, namely the
 * display group and the handling of the firmware version, which goes from a read result into
 * settings_ and from there to its label. Control ids link the parts, so an id used in a table must
 * be the one given to the widget.
 */
#include "console/rx_setup_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "console/control_ids.h"
#include "console/rx_upgrade_dialog.h"
#include "console/setup_page_values.h"
#include "console/setup_page_widgets.h"

namespace zentrel {

namespace {

// Blocks in exec() until the dialog closes, then takes both results while the dialog still exists.
// The return value covers any success during the dialog, lastOutcome just the last outcome, so one
// does not stand for the other. lastOutcome is written unconditionally and must not be null.
bool RunRxUpgradeDialog(QWidget* parent, const uint8_t* deviceIp, const QString& name,
                        int* lastOutcome) {
  CRxUpgradeDialog upgradeDlg(parent);
  upgradeDlg.SetDeviceAddress(deviceIp);
  upgradeDlg.SetDeviceName(name);
  upgradeDlg.exec();
  *lastOutcome = upgradeDlg.LastOutcome();
  return upgradeDlg.AnySucceeded();
}

// Both ids appear again below: the first as the profile's feedingTxLabel, the second in the
// constructor's lookup of the version label. Change them together.
constexpr InfoRow kRxInfoRows[] = {{"Tx Device IP:", ids::kRxTxIpLabel},
                                   {"Rx Version:", ids::kRxVersionLabel}};
// In the order they take the Tab key.
constexpr MiscCell kRxMiscCells[] = {{MiscControl::MacAddress, 0, 1},
                                     {MiscControl::Baudrate, 0, 0},
                                     {MiscControl::GroupId, 1, 0},
                                     {MiscControl::DeviceName, 1, 1}};
// Each row ties a setting to its list and to a pair of functions, value to index and index to
// value. The pair must undo each other and agree with the order of the items AddPageParameters
// puts in that list.
const SettingControl kRxSettingControls[] = {
    {SettingId::ScreenMode, ids::kRxScreenMode, IndexForScreenMode, ScreenModeForIndex},
    {SettingId::OsdMode, ids::kRxOsdMode, IndexForOsdMode, OsdModeForIndex},
};

}  // namespace

// The profile is built on the first call and lasts until the program ends, so every page can share
// the one reference.
const SetupPageProfile& RxPageProfile() {
  // Designated initialisers must stay in the order in which the structure declares its members, or
  // this does not compile.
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
      // The group ID takes any characters; an Update sends its leading digits.
      .layout = {.kindWord = "Rx",
                 .selectionGroup = ids::kRxSelectionGroup,
                 .nameCaption = ids::kRxNameCaption,
                 .ipCaption = ids::kRxIpCaption,
                 .lanCaption = ids::kRxLanCaption,
                 .lockCaption = ids::kRxLockCaption,
                 .hdcpCaption = ids::kRxHdcpCaption,
                 .infoRows = kRxInfoRows,
                 .miscCells = kRxMiscCells,
                 .miscStretchRow = 2,
                 .groupIdDigitsOnly = false,
                 .nameMaxLength = 0,
                 .nameGroup = 0},
      .settingControls = kRxSettingControls,
  };
  return profile;
}

}  // namespace zentrel

using namespace zentrel;

// The label is looked up by id, so BuildPage must have made the controls first. ShowVersions later
// uses the pointer without a check.
IPTV_Rx_SetupDlg::IPTV_Rx_SetupDlg(QWidget* parent) : SetupPageOf(RxPageProfile(), parent) {
  BuildPage();
  rxVersionLabel_ = FindControl<QLabel>(this, ids::kRxVersionLabel);
}

// The ids given to the two lists are those in kRxSettingControls. The last grid is left unnamed
// because this page puts nothing in it.
void IPTV_Rx_SetupDlg::AddPageParameters(QWidget* parameters, QGridLayout* parameterLayout,
                                         QGridLayout*) {
  QGroupBox* displayGroup = MakeGroup(parameters, QStringLiteral("Display Setup"));
  auto* displayLayout = new QVBoxLayout(displayGroup);
  displayLayout->addWidget(
      Framed(displayGroup, QStringLiteral("Screen Mode"),
             MakeList(displayGroup, ids::kRxScreenMode, ListItems(kScreenModeItems))));
  displayLayout->addWidget(
      Framed(displayGroup, QStringLiteral("OSD Information"),
             MakeList(displayGroup, ids::kRxOsdMode, ListItems(kOsdModeItems))));
  // Takes up the spare height, so the two lists stay together at the top of the group.
  displayLayout->addStretch(1);
  parameterLayout->addWidget(displayGroup, 0, 1);
}

// Copies the version alone; the other fields of settings_ keep their values even where read
// differs.
void IPTV_Rx_SetupDlg::TakeVersions(const RxSettings& read) {
  settings_.rxFirmwareVersion = read.rxFirmwareVersion;
}

// Shows what settings_ holds, so a newly read version appears only if TakeVersions has run before.
void IPTV_Rx_SetupDlg::ShowVersions() {
  rxVersionLabel_->setText(DecodeTextField(settings_.rxFirmwareVersion.value.data()));
}

// The version label keeps the version of the receiver loaded before.
void IPTV_Rx_SetupDlg::ClearVersions() {}
