// What distinguishes the transmitter setup page from the receiver setup page
// as far as their shared mechanics go: the registry list, the controls the
// shared code drives, the kind of device (which decides the status monitor's
// reads and the device actions, devices/status_cycle.h), and the action
// workers' rules.  Everything else those pages share is one piece of code.
#pragma once

#include <cstdint>
#include <span>

#include "devices/device_kind.h"
#include "devices/settings_record.h"

class QString;
class QWidget;

namespace zentrel {

// A control that shows a number or list setting of the page's record and
// gives it back for an Update (the row of the setting, devices/setting_table.h,
// holds the value).
struct SettingControl {
  SettingId setting;
  int id;
  // A list: the item a value read selects and the value an item sends.
  // Null: an edit of digits, whose leading digits are sent.
  int (*itemForValue)(int value) = nullptr;
  int (*valueForItem)(int item) = nullptr;
  // An edit: the largest figure the device holds (0: its digits decide),
  // and the unit the refusal of a larger one names.
  long maxValue = 0;
  const char* unit = "";
};

// A row of the information box below "Device IP:" (versions, the
// transmitter a receiver shows).
struct InfoRow {
  const char* caption;
  int valueId;
};

// Where a control both pages have sits in the Misc Setup box; the cells are
// made in their order, which is the order the Tab key visits them.
enum class MiscControl { GroupId, Baudrate, MacAddress, DeviceName };
struct MiscCell {
  MiscControl control;
  int row;
  int column;
  int columnSpan = 1;
};

// What the pages' common section looks like on each page.
struct SetupPageLayout {
  const char* kindWord;  // "Tx", "Rx": the titles
  int selectionGroup;
  int nameCaption;
  int ipCaption;
  int lanCaption;
  int lockCaption;
  int hdcpCaption;
  std::span<const InfoRow> infoRows;
  std::span<const MiscCell> miscCells;
  int miscStretchRow;      // the first free row of Misc Setup
  bool groupIdDigitsOnly;  // else any characters; an Update sends the leading digits
  int nameMaxLength;       // 0: no limit of the edit's own
  int nameGroup;           // id of the name's frame, 0: none
};

// The registry list is the kind's (RegistryKind(kind)).
struct SetupPageProfile {
  // Controls both pages have.
  int selector;
  int nameLabel;
  int ipLabel;
  int ipField;
  int netmaskField;
  int gatewayField;
  int dhcpBox;
  int baudrateList;
  int macField;
  int groupIdEdit;
  int nameEdit;
  int updateButton;
  int rebootButton;
  int upgradeButton;
  int factoryResetButton;

  // Status display.
  int lanLabel;
  int lockLabel;
  int hdcpLabel;
  int feedingTxLabel;  // 0: the page has none

  DeviceKind kind;
  int infoGroup;  // the information box: the page's work note goes there
  // Shows the page's firmware upgrade dialog for the device, modally.
  // Returns whether an upgrade succeeded; *lastOutcome is the state code of
  // the last outcome shown, -1 when none was.
  bool (*RunUpgradeDialog)(QWidget* parent, const uint8_t* deviceIp, const QString& name,
                           int* lastOutcome);

  // Rules of the action workers.
  bool rebootDisablesAllButtons;  // else only Update and Reboot
  bool rebootTakesStaticAddress;  // with DHCP off, the "IP:" field is the address afterwards

  SetupPageLayout layout;
  // The page's own number and list settings, beside the group ID and the
  // baud rate both pages have.
  std::span<const SettingControl> settingControls;
};

}  // namespace zentrel
