#include "console/setup_page_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "console/control_ids.h"
#include "console/setup_page_address_field.h"
#include "console/setup_page_values.h"
#include "devices/value_tables.h"
#include "link/link_utils.h"

namespace zentrel {

namespace {

constexpr int kStopStepMs = 200;
// A device list counts as changed when an entry differs in its name, its
// address or wordA: the bytes before wordB.
constexpr size_t kListIdentityBytes = offsetof(DeviceInfo, wordB);
const QString kNoValue = QStringLiteral("-----");

template <class T>
T* Control(const QWidget* page, int id) {
  return id == 0 ? nullptr : FindControl<T>(page, id);
}

}  // namespace

SetupPageBase::SetupPageBase(const SetupPageProfile& profile, QWidget* parent)
    : QWidget(parent), profile_(profile), shared_(std::make_shared<SetupPageShared>(this)) {}

SetupPageBase::~SetupPageBase() {
  Shutdown();
  threads_.JoinAll();
  DeviceArrayFree(&deviceList_);
}

void SetupPageBase::FinishInitDialog() {
  selector_ = Control<QComboBox>(this, profile_.selector);
  nameLabel_ = Control<QLabel>(this, profile_.nameLabel);
  ipLabel_ = Control<QLabel>(this, profile_.ipLabel);
  lanLabel_ = Control<QLabel>(this, profile_.lanLabel);
  lockLabel_ = Control<QLabel>(this, profile_.lockLabel);
  hdcpLabel_ = Control<QLabel>(this, profile_.hdcpLabel);
  feedingTxLabel_ = Control<QLabel>(this, profile_.feedingTxLabel);
  ipField_ = Control<AddressField>(this, profile_.ipField);
  netmaskField_ = Control<AddressField>(this, profile_.netmaskField);
  gatewayField_ = Control<AddressField>(this, profile_.gatewayField);
  dhcpBox_ = Control<QCheckBox>(this, profile_.dhcpBox);
  baudrateList_ = Control<QComboBox>(this, profile_.baudrateList);
  macField_ = Control<QLineEdit>(this, profile_.macField);
  groupIdEdit_ = Control<QLineEdit>(this, profile_.groupIdEdit);
  nameEdit_ = Control<QLineEdit>(this, profile_.nameEdit);
  updateButton_ = Control<QPushButton>(this, profile_.updateButton);
  rebootButton_ = Control<QPushButton>(this, profile_.rebootButton);
  upgradeButton_ = Control<QPushButton>(this, profile_.upgradeButton);
  factoryResetButton_ = Control<QPushButton>(this, profile_.factoryResetButton);

  shared_->monitorCount.store(0);
  DeviceArrayFree(&deviceList_);
  SetActionButtonsEnabled(false);

  // activated, not currentIndexChanged: only the operator's pick loads a
  // device, never the page's own rebuilding of the items.
  connect(selector_, &QComboBox::activated, this, [this] { OnDeviceSelected(); });
  connect(updateButton_, &QPushButton::clicked, this, [this] { OnUpdate(); });
  connect(rebootButton_, &QPushButton::clicked, this, [this] { OnReboot(); });
  connect(upgradeButton_, &QPushButton::clicked, this, [this] { OnFirmwareUpgrade(); });
  connect(factoryResetButton_, &QPushButton::clicked, this, [this] { OnFactoryReset(); });
  // With DHCP on, the static address is not what the device uses.
  connect(dhcpBox_, &QCheckBox::toggled, this, [this](bool dhcpOn) {
    for (AddressField* field : {ipField_, netmaskField_, gatewayField_}) field->setEnabled(!dhcpOn);
  });
}

void SetupPageBase::OnSetActive() {
  DeviceArray tNewDeviceArray{nullptr, 0};
  DeviceInfoGetAll(profile_.registryKind, &tNewDeviceArray);

  bool changed = deviceList_.count == 0 || deviceList_.count != tNewDeviceArray.count;
  for (int i = 0; !changed && i < deviceList_.count; ++i) {
    changed = std::memcmp(&deviceList_.items[i], &tNewDeviceArray.items[i], kListIdentityBytes) != 0;
  }

  if (changed) {
    selector_->clear();
    if (deviceList_.count > 0) StopStatusMonitor();
    DeviceArrayFree(&deviceList_);
    deviceList_ = tNewDeviceArray;
    ++listGeneration_;
    for (int i = 0; i < deviceList_.count; ++i) {
      selector_->addItem(DecodeTextField(deviceList_.items[i].deviceName));
    }
    selector_->setCurrentIndex(-1);
    ClearDeviceInfo();
    // No device is selected now, so nothing may act on one until the
    // operator picks a device again.
    SetActionButtonsEnabled(false);
    ShowCountdownsOfSelectedDevice();
  } else {
    DeviceArrayFree(&tNewDeviceArray);
  }

  if (selectedIndex_ >= 0) StartStatusMonitor();
}

bool SetupPageBase::OnKillActive() {
  StopStatusMonitor();
  while (updateCount_.load() > 0) SleepMs(kStopStepMs);
  return true;
}

void SetupPageBase::Shutdown() {
  shared_->ShutDown();
  ++shared_->monitorGeneration;
}

bool SetupPageBase::IsShutDown() const { return shared_->IsShutDown(); }

void SetupPageBase::OnDeviceSelected() {
  const int i = selector_->currentIndex();
  if (i == selectedIndex_ || i < 0) return;
  ShowCountdownsOfSelectedDevice();
  while (shared_->monitorCount.load() > 0) {
    StopStatusMonitor();
    SleepMs(kStopStepMs);
  }
  ReadSettings();
  ShowSettings();
  StartStatusMonitor();
  selectedIndex_ = i;
}

void SetupPageBase::OnUpdate() {
  DeviceTarget device{};
  if (!CurrentDevice(&device)) return;
  ++updateCount_;
  updateButton_->setEnabled(false);

  const UpdatePlan plan = PlanUpdate();
  const QString typedName = nameEdit_->text();
  const TextField newDeviceName = NewDeviceName();
  const UpdateOutcome outcome = RunUpdatePlan(device.deviceIp, plan, [&](const UpdateStep& step) {
    if (step.setting == SettingId::DeviceName) {
      WriteBackName(device.index, newDeviceName.data(), typedName);
    }
  });
  if (outcome.Failed()) {
    EndUpdate();
    return;
  }
  if (outcome.Changed()) {
    ReadSettings();
    ShowSettings();
  }
  EndUpdate();
}

void SetupPageBase::EndUpdate() {
  updateButton_->setEnabled(true);
  --updateCount_;
}

void SetupPageBase::OnReboot() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || IsShutDown()) return;
  StopStatusMonitor();
  threads_.Start([shared = shared_, &profile = profile_, device] {
    RebootThread(shared, profile, device);
  });
}

void SetupPageBase::OnFactoryReset() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || IsShutDown()) return;
  // There is no way back from a factory reset: ask first, No the default.
  QMessageBox question(
      QMessageBox::Question, QStringLiteral("Factory Reset"),
      QStringLiteral("Restore the factory settings of %1 (%2)? Its network settings may change.")
          .arg(DecodeTextField(deviceList_.items[device.index].deviceName),
               FormatAddress(device.deviceIp)),
      QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  question.setEscapeButton(QMessageBox::No);
  if (question.exec() != QMessageBox::Yes || IsShutDown()) return;
  // The list may have been replaced while the question was open.
  DeviceTarget now{};
  if (!CurrentDevice(&now) || std::memcmp(now.deviceIp, device.deviceIp, 4) != 0) return;
  StopStatusMonitor();
  threads_.Start([shared = shared_, &profile = profile_, device] {
    FactoryResetThread(shared, profile, device);
  });
}

void SetupPageBase::OnFirmwareUpgrade() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || profile_.RunUpgradeDialog == nullptr) return;
  StopStatusMonitor();
  profile_.RunUpgradeDialog(this, device.deviceIp);
  StartStatusMonitor();
}

void SetupPageBase::StartStatusMonitor() {
  StopStatusMonitor();
  DeviceTarget device{};
  if (!CurrentDevice(&device) || IsShutDown()) return;
  // The counter is raised here rather than in the new thread, so that a stop
  // right after this start always finds the monitor it has to stop.
  const uint64_t generation = ++shared_->monitorGeneration;
  ++shared_->monitorCount;
  threads_.Start([shared = shared_, &profile = profile_, device, generation] {
    StatusMonitorThread(shared, profile, device, generation);
  });
}

void SetupPageBase::StopStatusMonitor() {
  ++shared_->monitorGeneration;
  while (shared_->monitorCount.load() > 0) {
    --shared_->monitorCount;
    SleepMs(kStopStepMs);
  }
}

void SetupPageBase::ShowMonitorStarted(uint64_t generation) {
  if (generation != shared_->monitorGeneration.load()) return;
  lanLabel_->setText(QString::fromLatin1(LanStatusWord(0)));
  lockLabel_->setText(QString::fromLatin1(VideoLockWord(0)));
  hdcpLabel_->setText(QString::fromLatin1(HdcpWord(0)));
  if (feedingTxLabel_ != nullptr) feedingTxLabel_->setText(QString::fromLatin1(kNoAddressWord));
  SetActionButtonsEnabled(false);
}

void SetupPageBase::ShowMonitorCycle(uint64_t generation, const MonitorDisplay& display) {
  // A monitor that has been stopped finishes its cycle, but what it found
  // must not overwrite what the page shows since (a newer monitor's state,
  // or buttons a worker has disabled).
  if (generation != shared_->monitorGeneration.load()) return;
  if (display.lanStatus) lanLabel_->setText(QString::fromUtf8(LanStatusWord(*display.lanStatus)));
  if (display.videoLockMode) {
    lockLabel_->setText(QString::fromUtf8(VideoLockWord(*display.videoLockMode)));
  }
  if (display.videoHdcpMode) hdcpLabel_->setText(QString::fromUtf8(HdcpWord(*display.videoHdcpMode)));
  if (display.feedingTxIp && feedingTxLabel_ != nullptr) {
    feedingTxLabel_->setText(FormatAddress(display.feedingTxIp->data()));
  }
  if (updateButton_->isEnabled() && display.lanShown == 0) {
    SetActionButtonsEnabled(false);
  } else if (!updateButton_->isEnabled() && display.lanShown == 1) {
    SetActionButtonsEnabled(true);
  }
}

void SetupPageBase::DisableButtonsForAction(bool allFour) {
  if (allFour) {
    SetActionButtonsEnabled(false);
    return;
  }
  updateButton_->setEnabled(false);
  rebootButton_->setEnabled(false);
}

void SetupPageBase::ShowCountdown(CountdownAction action, int countdown,
                                  const DeviceTarget& device) {
  std::array<uint8_t, 4> ip{};
  std::memcpy(ip.data(), device.deviceIp, 4);
  auto running = std::find_if(countdowns_.begin(), countdowns_.end(), [&](const RunningCountdown& c) {
    return c.action == action && c.deviceIp == ip;
  });
  if (countdown < 0) {
    if (running != countdowns_.end()) countdowns_.erase(running);
  } else if (running != countdowns_.end()) {
    running->countdown = countdown;
  } else {
    countdowns_.push_back(RunningCountdown{action, ip, countdown});
  }
  ShowCountdownsOfSelectedDevice();
}

void SetupPageBase::ShowCountdownsOfSelectedDevice() {
  DeviceTarget device{};
  const bool selected = CurrentDevice(&device);
  const struct {
    CountdownAction action;
    QPushButton* button;
    const char* caption;
  } buttons[] = {{CountdownAction::Reboot, rebootButton_, "Reboot"},
                 {CountdownAction::FactoryReset, factoryResetButton_, "Factory Reset"}};
  for (const auto& entry : buttons) {
    QString text = QString::fromUtf8(entry.caption);
    for (const RunningCountdown& c : countdowns_) {
      if (selected && c.action == entry.action &&
          std::memcmp(c.deviceIp.data(), device.deviceIp, 4) == 0) {
        text = QStringLiteral("%1(%2)").arg(text).arg(c.countdown);
      }
    }
    entry.button->setText(text);
  }
}

void SetupPageBase::FinishReboot(const DeviceTarget& device) {
  // With DHCP off the device comes back at the address in the "IP:" field.
  // Only an entry of the list the worker started from may take it: a newer
  // snapshot holds the address the scan found.
  if (profile_.rebootTakesStaticAddress && !dhcpBox_->isChecked() &&
      device.listGeneration == listGeneration_ && device.index >= 0 &&
      device.index < deviceList_.count) {
    ipField_->GetAddress(deviceList_.items[device.index].deviceIp);
  }
  ShowCountdown(CountdownAction::Reboot, -1, device);
  StartStatusMonitor();
}

void SetupPageBase::FinishFactoryReset() {
  DeviceTarget device{};
  if (CurrentDevice(&device)) {
    ReadSettings();
    ShowSettings();
  }
  StartStatusMonitor();
}

bool SetupPageBase::CurrentDevice(DeviceTarget* device) const {
  const int i = selector_->currentIndex();
  if (i < 0 || i >= deviceList_.count) return false;
  std::memcpy(device->deviceIp, deviceList_.items[i].deviceIp, 4);
  device->index = i;
  device->listGeneration = listGeneration_;
  return true;
}

void SetupPageBase::WriteBackName(int index, const uint8_t newDeviceName[32],
                                  const QString& typedText) {
  DeviceInfo& entry = deviceList_.items[index];
  const DeviceInfo before = entry;
  std::memcpy(entry.deviceName, newDeviceName, kDeviceNameSize);

  // The registry is addressed by the page's index; after a new scan that
  // index can name another device, whose record must keep its name.
  DeviceArray registry{nullptr, 0};
  DeviceInfoGetAll(profile_.registryKind, &registry);
  const bool sameDevice =
      index < registry.count &&
      std::memcmp(reinterpret_cast<const uint8_t*>(&registry.items[index]) + kDeviceNameSize,
                  reinterpret_cast<const uint8_t*>(&before) + kDeviceNameSize,
                  sizeof(DeviceInfo) - kDeviceNameSize) == 0;
  DeviceArrayFree(&registry);
  if (sameDevice) DeviceInfoUpdate(profile_.registryKind, index, &entry);

  ReplaceSelectorItem(index, typedText);
}

void SetupPageBase::ShowDeviceIdentity(const uint8_t deviceName[32]) {
  ShowDeviceIp();
  const int i = selector_->currentIndex();
  if (i >= 0 && i < deviceList_.count) {
    DeviceInfo& entry = deviceList_.items[i];
    if (std::memcmp(entry.deviceName, deviceName, kDeviceNameSize) != 0) {
      std::memcpy(entry.deviceName, deviceName, kDeviceNameSize);
      ReplaceSelectorItem(i, DecodeTextField(entry.deviceName));
    }
  }
  ShowDeviceName();
}

void SetupPageBase::ShowDeviceIp() {
  const int i = selector_->currentIndex();
  if (i >= 0 && i < deviceList_.count) ipLabel_->setText(FormatAddress(deviceList_.items[i].deviceIp));
}

void SetupPageBase::ShowDeviceName() {
  const int i = selector_->currentIndex();
  if (i >= 0 && i < deviceList_.count) {
    nameLabel_->setText(DecodeTextField(deviceList_.items[i].deviceName));
  }
}

void SetupPageBase::ShowCommonControls(int dhcp, const IpSetup& ipSetup, uint16_t groupId,
                                       int uartBaudrate, const uint8_t macAddress[6],
                                       const uint8_t deviceName[32]) {
  dhcpBox_->setChecked(dhcp == 1);
  groupIdEdit_->setText(QString::number(groupId));
  baudrateList_->setCurrentIndex(IndexForBaudrate(uartBaudrate));
  ipField_->SetAddress(ipSetup.address);
  netmaskField_->SetAddress(ipSetup.netmask);
  gatewayField_->SetAddress(ipSetup.gateway);
  macField_->setText(MacFieldText(macAddress));
  nameEdit_->setText(DecodeTextField(deviceName));
}

void SetupPageBase::ClearCommonControls() {
  for (QLabel* label : {nameLabel_, ipLabel_, feedingTxLabel_, lanLabel_, lockLabel_, hdcpLabel_}) {
    if (label != nullptr) label->setText(kNoValue);
  }
  groupIdEdit_->clear();
  macField_->clear();
  const uint8_t zero[4] = {0, 0, 0, 0};
  ipField_->SetAddress(zero);
  netmaskField_->SetAddress(zero);
  gatewayField_->SetAddress(zero);
  baudrateList_->setCurrentIndex(0);
  dhcpBox_->setChecked(false);
  selectedIndex_ = -1;
}

void SetupPageBase::ReadIpSetup(IpSetup* ipSetup) const {
  ipField_->GetAddress(ipSetup->address);
  netmaskField_->GetAddress(ipSetup->netmask);
  gatewayField_->GetAddress(ipSetup->gateway);
}

int SetupPageBase::NewDhcp() const { return dhcpBox_->isChecked() ? 1 : 0; }

uint32_t SetupPageBase::NewUartBaudrate() const {
  return BaudrateForIndex(baudrateList_->currentIndex());
}

uint16_t SetupPageBase::NewGroupId() const { return LeadingDecimal16(groupIdEdit_->text()); }

TextField SetupPageBase::NewDeviceName() const {
  TextField newDeviceName{};
  EncodeDeviceName(nameEdit_->text(), newDeviceName.data());
  return newDeviceName;
}

MacAddress SetupPageBase::NewMacAddress() const {
  MacAddress newMacAddress{};
  EncodeMacAddress(macField_->text(), newMacAddress.data());
  return newMacAddress;
}

bool SetupPageBase::NameLeftAsShown(const TextField& deviceName) const {
  return nameEdit_->text() == DecodeTextField(deviceName.data());
}

void SetupPageBase::ReplaceSelectorItem(int index, const QString& text) {
  selector_->removeItem(index);
  selector_->insertItem(index, text);
  selector_->setCurrentIndex(index);
}

void SetupPageBase::SetActionButtonsEnabled(bool enabled) {
  for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, factoryResetButton_}) {
    button->setEnabled(enabled);
  }
}

}  // namespace zentrel
