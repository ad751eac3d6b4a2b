// What distinguishes the transmitter setup page from the receiver setup page
// as far as their shared mechanics go: the registry list, the controls the
// shared code drives, the kind of device (which decides the status monitor's
// reads and the device actions, devices/status_cycle.h), and the action
// workers' rules.  Everything else those pages share is one piece of code.
#pragma once

#include <cstdint>

#include "devices/device_kind.h"

class QString;
class QWidget;

namespace zentrel {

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
};

}  // namespace zentrel
