// Control ids of every page and dialog.  Each control carries its id as its
// object name ("ctl<id>") and as the property "controlId", so tests and tools
// find them with FindControl.
#pragma once

#include <QString>
#include <QWidget>

namespace zentrel::ids {

// About box
inline constexpr int kAboutIcon = 1125;
inline constexpr int kAboutOk = 1;

// Device scan page
inline constexpr int kScanProgress = 1000;
inline constexpr int kScanTime = 1001;
inline constexpr int kStartScan = 1002;
inline constexpr int kTxOutput = 1003;
inline constexpr int kRxOutput = 1004;
// Ids are distinct across all pages and dialogs, not just within one, so a search from a window
// that holds several pages can't meet the same name twice.
inline constexpr int kTxGroup = 1005;
inline constexpr int kRxGroup = 1006;
inline constexpr int kAdapterChoice = 1130;

// Transmitter setup page
inline constexpr int kTxSelectionGroup = 1007;
// Numbers don't follow the order of the list, and neighbours can belong to different pages: 1034
// is the transmitter selector and 1035 the receiver's. Before adding an id, look for its number in
// the whole header.
inline constexpr int kTxSelector = 1034;
inline constexpr int kTxInfoGroup = 1009;
inline constexpr int kTxNameCaption = 1010;
inline constexpr int kTxNameLabel = 1067;
inline constexpr int kTxIpCaption = 1011;
inline constexpr int kTxIpLabel = 1057;
inline constexpr int kTxVersionLabel = 1095;
inline constexpr int kTxEncoderVersionLabel = 1096;
inline constexpr int kTxLanCaption = 1064;
inline constexpr int kTxLanLabel = 1065;
inline constexpr int kTxLockCaption = 1016;
inline constexpr int kTxLockLabel = 1061;
inline constexpr int kTxHdcpCaption = 1017;
inline constexpr int kTxHdcpLabel = 1063;
inline constexpr int kTxIpField = 1037;
inline constexpr int kTxNetmaskField = 1038;
inline constexpr int kTxGatewayField = 1039;
inline constexpr int kTxDhcp = 1042;
inline constexpr int kTxFhdCaption = 1049;
// The three bitrate ids run in the order of the resolution classes: Full HD, HD, SD.
inline constexpr int kTxFhdBitrate = 1043;
inline constexpr int kTxHdBitrate = 1044;
inline constexpr int kTxSdBitrate = 1045;
inline constexpr int kTxFhdDownscale = 1046;
inline constexpr int kTxHdDownscale = 1047;
inline constexpr int kTxGroupId = 1068;
inline constexpr int kTxOutputPath = 1050;
inline constexpr int kTxBaudrate = 1054;
inline constexpr int kTxMac = 1066;
inline constexpr int kTxNameGroup = 1090;
inline constexpr int kTxNameEdit = 1089;
inline constexpr int kTxUpdate = 1055;
inline constexpr int kTxReboot = 1088;
inline constexpr int kTxFirmwareUpgrade = 1102;
inline constexpr int kTxFactoryReset = 1124;

// Receiver setup page
inline constexpr int kRxSelectionGroup = 1024;
inline constexpr int kRxSelector = 1035;
inline constexpr int kRxInfoGroup = 1026;
inline constexpr int kRxNameCaption = 1027;
inline constexpr int kRxNameLabel = 1069;
inline constexpr int kRxIpCaption = 1028;
inline constexpr int kRxIpLabel = 1070;
inline constexpr int kRxTxIpLabel = 1093;
inline constexpr int kRxVersionLabel = 1097;
inline constexpr int kRxLanCaption = 1071;
inline constexpr int kRxLanLabel = 1072;
inline constexpr int kRxLockCaption = 1073;
inline constexpr int kRxLockLabel = 1074;
inline constexpr int kRxHdcpCaption = 1075;
inline constexpr int kRxHdcpLabel = 1076;
// No fixed distance leads from a transmitter id to its receiver counterpart: the address fields
// are 1078 - 1037 = 41 apart, the DHCP controls 1081 - 1042 = 39.
inline constexpr int kRxIpField = 1078;
inline constexpr int kRxNetmaskField = 1079;
inline constexpr int kRxGatewayField = 1080;
inline constexpr int kRxDhcp = 1081;
inline constexpr int kRxScreenMode = 1085;
inline constexpr int kRxOsdMode = 1094;
inline constexpr int kRxBaudrate = 1087;
inline constexpr int kRxMac = 1086;
inline constexpr int kRxGroupId = 1082;
inline constexpr int kRxNameEdit = 1091;
inline constexpr int kRxUpdate = 1077;
inline constexpr int kRxReboot = 1092;
inline constexpr int kRxFirmwareUpgrade = 1111;
inline constexpr int kRxFactoryReset = 1123;

// Receiver upgrade dialog
inline constexpr int kRxUpgradePath = 1117;
inline constexpr int kRxUpgradeBrowse = 1118;
inline constexpr int kRxUpgradeStart = 1119;
inline constexpr int kRxUpgradeProgress = 1120;
inline constexpr int kRxUpgradeStatus = 1121;

// Transmitter upgrade dialog
inline constexpr int kTxUpgradeFirmwarePath = 1098;
inline constexpr int kTxUpgradeEncoderPath = 1099;
// The browse buttons are numbered in the opposite order to their path fields: firmware has 1098
// and 1101, encoder 1099 and 1100. Pair them by name, not by offset.
inline constexpr int kTxUpgradeBrowseEncoder = 1100;
inline constexpr int kTxUpgradeBrowseFirmware = 1101;
inline constexpr int kTxUpgradeStartFirmware = 1103;
inline constexpr int kTxUpgradeStartEncoder = 1104;
inline constexpr int kTxUpgradeProgress = 1110;
inline constexpr int kTxUpgradeStatus = 1122;

}  // namespace zentrel::ids

namespace zentrel {

// Both SetControlId and FindControl build the name here, so the two can't drift apart; 1034
// becomes "ctl1034".
inline QString ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }

// Replaces any object name the widget had. Setting another name afterwards hides the control from
// FindControl, though the property still holds its id.
inline void SetControlId(QWidget* widget, int id) {
  widget->setObjectName(ControlName(id));
  widget->setProperty("controlId", id);
}

// Searches all descendants of root, however deep, but not root itself, which must not be null. The
// widget must also be a T: asking for a QLabel under a button's id gives null, the same answer as
// for an id that isn't there, so callers have to check the result.
template <class T>
T* FindControl(const QObject* root, int id) {
  return root->findChild<T*>(ControlName(id));
}

}  // namespace zentrel
