// The mechanics the transmitter and receiver setup pages share: the common
// section of the page (selection, information, IP setup, Misc Setup and the
// buttons, laid out from the profile's data), the device selector and its
// snapshot of the registry, activation and deactivation, picking a device,
// the controls of the settings and the Update procedure, the status monitor
// and the device actions.  SetupPageOf<Record> adds the settings record (the
// device layer's, read with its read plan); a page supplies its profile
// (setup_page_profile.h), its own parameter boxes and its versions.
//
// Threads: every member function runs on the GUI thread, which never waits
// for a device.  The page's own transactions (the reads after a pick, an
// Update with its read-back, the reads after a factory reset or a firmware
// upgrade) run as one job at a time on a worker; the monitor and the action
// workers (status_monitor.h) run beside it.  All of them reach the page only
// by calls queued onto the GUI thread, handing over values.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "commands/command_types.h"
#include "console/setup_page_profile.h"
#include "console/setup_page_shared.h"
#include "console/status_monitor.h"
#include "devices/read_plan.h"
#include "devices/settings_record.h"
#include "devices/update_plan.h"
#include "discovery/device_registry.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zentrel {

class AddressField;

class SetupPageBase : public QWidget {
  Q_OBJECT
 public:
  SetupPageBase(const SetupPageProfile& profile, QWidget* parent);
  ~SetupPageBase() override;

  // Activation: refreshes the device selector from the registry.
  void OnSetActive();
  // Deactivation: true, the page may be left.
  bool OnKillActive();
  // The main window is closing: monitors stop and workers no longer touch
  // the page.  Workers still inside a transaction end with it (at once after
  // NetworkClose); the page's destruction waits for them.
  void Shutdown();
  bool IsShutDown() const;

  void OnDeviceSelected();
  void OnUpdate();
  void OnReboot();
  void OnFactoryReset();
  void OnFirmwareUpgrade();

  // Reads every setting of the device at the selector's current item, on
  // a worker, then shows them; returns at once.
  void ReadSettings();
  // Puts the settings last read into the controls and labels.
  virtual void ShowSettings() = 0;
  // Resets labels and controls to their empty state; no device is selected.
  virtual void ClearDeviceInfo() = 0;

  void StartStatusMonitor();
  void StopStatusMonitor();

  int SelectedIndex() const { return selectedIndex_; }
  const DeviceArray& DeviceList() const { return deviceList_; }
  int MonitorCount() const { return shared_->monitorCount.load(); }
  int UpdateCount() const { return updateCount_.load(); }
  // A job (reads or an Update) is running for this page.
  bool Busy() const { return busy_; }
  // The line below the buttons that tells what the last action did.
  QString StatusText() const;
  const SetupPageProfile& Profile() const { return profile_; }

  // Called by the workers' queued calls.
  void ShowMonitorStarted(uint64_t generation);
  void ShowMonitorCycle(uint64_t generation, const MonitorDisplay& display);
  void DisableButtonsForAction(bool allFour);
  // `countdown` below 0: the action's count has ended.
  void ShowCountdown(CountdownAction action, int countdown, const DeviceTarget& device);
  // `comesBackAt`: where the device's record said, when its reboot started,
  // that it comes back (RebootThread).
  void FinishReboot(const DeviceTarget& device, const std::optional<Ipv4Address>& comesBackAt);
  void FinishFactoryReset();
  // The command of a reboot or factory reset went out (result 0) or failed.
  void ShowActionSent(CountdownAction action, const DeviceTarget& device, int result);

  // What a job hands back: run on the GUI thread when it has ended, unless
  // a newer job or a pick has replaced it.
  using JobFinish = std::function<void(SetupPageBase&)>;
  // The job itself, run on a worker.
  using JobWork = std::function<JobFinish()>;

 protected:
  // Builds the page: the common section from the profile, the page's own
  // boxes (AddPageParameters), then finds the controls by their ids.
  void BuildPage();
  // The page's own boxes: the middle column of the parameters (column 1 of
  // `parameterLayout`) and any cells of Misc Setup the common ones leave.
  virtual void AddPageParameters(QWidget* parameters, QGridLayout* parameterLayout,
                                 QGridLayout* misc) = 0;
  // The end of BuildPage, once every control exists.
  void FinishInitDialog();
  // The writes of an Update: what the controls hold that differs from the
  // settings last read, in the page's order.
  virtual UpdatePlan PlanUpdate() const = 0;
  void EndUpdate();

  // The reads of a pick (fresh: from an empty record, so that nothing of
  // the device shown before stays), of a factory reset, or only the
  // firmware versions; and an Update with its read-back.  Each returns the
  // work for a worker: it copies what it needs and touches no widget.
  virtual JobWork ReadJob(const DeviceTarget& device, bool fresh, bool versionsOnly) = 0;
  // The device's settings read on a worker (into a fresh record, or over the
  // one shown), then its status monitor started; the selector stays usable.
  void ReadThenMonitor(const DeviceTarget& device, bool fresh);
  struct UpdateContext {
    UpdatePlan plan;
    DeviceTarget device;
    TextField newName;
    QString typedName;
    bool nameCut;
  };
  virtual JobWork UpdateJob(const UpdateContext& context) = 0;
  // The two jobs for a page whose settings record is a Record: the reads
  // into `start` (each failed read leaves its field as it was, marked not
  // read), shown by `show` on the GUI thread; and an Update, whose read-back
  // replaces the page's record `record`.
  template <class Record>
  static JobWork ReadWork(const DeviceTarget& device, Record start, bool versionsOnly,
                          void (*show)(SetupPageBase& page, const Record& read, bool versionsOnly));
  template <class Page, class Record>
  static JobWork UpdateWork(const UpdateContext& context, Record readBack, Record Page::*record);
  // The static address the device shown comes back at after a reboot: its
  // IP setup's address as read from it (or read back after an Update wrote
  // it) when its DHCP was read as off; none when either is unknown, or on a
  // page whose device keeps its address (the profile's
  // rebootTakesStaticAddress).
  virtual std::optional<Ipv4Address> StaticAddressOfRecord() const { return std::nullopt; }
  template <class Settings>
  static std::optional<Ipv4Address> StaticAddressIn(const Settings& record) {
    if (!record.dhcp.read || record.dhcp.value != 0 || !record.ipSetup.read) return std::nullopt;
    Ipv4Address address{};
    std::memcpy(address.data(), record.ipSetup.value.address, 4);
    return address;
  }
  // A value that the device cannot hold, as a message naming the field and
  // its range; empty when every value can be sent.
  QString RefusedValue() const;
  // The control an Update writes a setting from (null when none).
  QWidget* ControlOf(SettingId setting) const;
  // The Update has ended: the name write-back, the status line and the marks
  // of edits that were not written.
  void FinishUpdate(const UpdateContext& context, const UpdateOutcome& outcome, bool nameWritten);

  // Runs `work` as the page's job; the page shows that it works until the
  // job's finish has run.  Cancels the job before it.
  void StartJob(const QString& note, bool selectorUsable, JobWork work);
  // Gives up the running job: its transaction ends within about a second,
  // and what it found is not shown.
  void CancelJob();
  void EndJob();
  void SetStatusText(const QString& text);
  void ClearUnwrittenMarks();

  // The device at the selector's current item; false when there is none.
  bool CurrentDevice(DeviceTarget* device) const;
  // After a successful name write: the page's list entry, the registry
  // record and the selector item take the new name.
  void WriteBackName(int index, const uint8_t newDeviceName[32], const QString& typedText);
  // Device IP label, the list entry's name (brought in line with the name
  // read from the device) and the device name label.
  void ShowDeviceIdentity(const uint8_t deviceName[32]);
  void ShowDeviceIp();
  void ShowDeviceName();
  void ShowCommonControls(int dhcp, const IpSetup& ipSetup, const uint8_t macAddress[6],
                          const uint8_t deviceName[32]);
  void ClearCommonControls();
  // The controls of number and list settings: the group ID and the baud
  // rate, then the profile's.
  const std::vector<SettingControl>& SettingControls() const { return settingControls_; }
  void ShowNumber(const SettingControl& control, long value);
  long ControlNumber(const SettingControl& control) const;
  void ClearControl(const SettingControl& control);
  void ReadIpSetup(IpSetup* ipSetup) const;

  // New values of the controls both pages have, as an Update sends them.
  int NewDhcp() const;
  TextField NewDeviceName() const;
  // The wanted record with the values of the common section's own controls
  // (DHCP, IP setup, MAC address, name; the number and list settings go by
  // SettingControls), each
  // given where its field was read or the operator set it (Give); the rest
  // as `current` holds them.
  template <class Settings>
  Settings WantedCommon(const Settings& current) const {
    Settings wanted = current;
    Give(&wanted.dhcp, current.dhcp, SettingId::Dhcp, NewDhcp());
    IpSetup newIpSetup{};
    ReadIpSetup(&newIpSetup);
    Give(&wanted.ipSetup, current.ipSetup, SettingId::IpSetup, newIpSetup);
    Give(&wanted.macAddress, current.macAddress, SettingId::MacAddress, NewMacAddress());
    // A name another tool stored in bytes that are no UTF-8 is shown with
    // stand-in characters, which encode to other bytes; left as shown, it
    // is not the operator's change and must not be written back.
    Give(&wanted.deviceName, current.deviceName, SettingId::DeviceName,
         NameLeftAsShown(current.deviceName.value) ? current.deviceName.value : NewDeviceName());
    return wanted;
  }
  // A control shows a field whose read failed with whatever its empty state
  // is (the first item of a list, 0), which is no value of the device's:
  // such a field is given only once the operator has set its control.
  template <class T>
  void Give(Field<T>* wanted, const Field<T>& current, SettingId setting, const T& value) const {
    if (current.read || Edited(setting)) wanted->Set(value);
  }
  // Notes the operator's own changes of `control` (typing, a pick from a
  // list, a click; never the page's own display) as edits of `setting`,
  // until the next ShowCommonControls or ClearCommonControls.
  void WatchEdits(QWidget* control, SettingId setting);
  bool Edited(SettingId setting) const;
  MacAddress NewMacAddress() const;
  bool NameLeftAsShown(const TextField& deviceName) const;
  void ReplaceSelectorItem(int index, const QString& text);
  void SetActionButtonsEnabled(bool enabled);
  // The Reboot and Factory Reset captions for the device now selected: a
  // countdown belongs to its device and is not drawn on another's page.
  void ShowCountdownsOfSelectedDevice();

  const SetupPageProfile& profile_;
  std::shared_ptr<SetupPageShared> shared_;
  WorkerThreads threads_;

  DeviceArray deviceList_{nullptr, 0};
  uint64_t listGeneration_ = 0;  // raised whenever deviceList_ is replaced
  int selectedIndex_ = -1;
  std::atomic<int> updateCount_{0};
  bool shown_ = false;  // activated and not left since

  // The running job, if any.
  bool busy_ = false;
  uint64_t jobId_ = 0;
  std::shared_ptr<std::atomic<bool>> jobCancel_;
  int lanShown_ = 0;  // the LAN value the monitor shows
  QLabel* workNote_ = nullptr;
  QLabel* statusLine_ = nullptr;
  std::vector<QWidget*> unwritten_;
  std::vector<SettingId> edited_;  // settings the operator set since they were last shown

  // The countdowns running on this page, by device address.
  struct RunningCountdown {
    CountdownAction action;
    Ipv4Address deviceIp;
    int countdown;
  };
  std::vector<RunningCountdown> countdowns_;

  // Controls both pages have, found by their ids.
  QComboBox* selector_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* ipLabel_ = nullptr;
  QLabel* lanLabel_ = nullptr;
  QLabel* lockLabel_ = nullptr;
  QLabel* hdcpLabel_ = nullptr;
  QLabel* feedingTxLabel_ = nullptr;
  AddressField* ipField_ = nullptr;
  AddressField* netmaskField_ = nullptr;
  AddressField* gatewayField_ = nullptr;
  QCheckBox* dhcpBox_ = nullptr;
  QComboBox* baudrateList_ = nullptr;
  QLineEdit* macField_ = nullptr;
  QLineEdit* groupIdEdit_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QPushButton* rebootButton_ = nullptr;
  QPushButton* upgradeButton_ = nullptr;
  QPushButton* factoryResetButton_ = nullptr;
  std::vector<SettingControl> settingControls_;
};

template <class Record>
SetupPageBase::JobWork SetupPageBase::ReadWork(const DeviceTarget& device, Record start,
                                               bool versionsOnly,
                                               void (*show)(SetupPageBase&, const Record&, bool)) {
  return [device, start, versionsOnly, show]() mutable -> JobFinish {
    if (versionsOnly) {
      ReadFirmwareVersions(device.deviceIp, &start);
    } else {
      ReadDeviceSettings(device.deviceIp, &start);
    }
    return [start, versionsOnly, show](SetupPageBase& page) { show(page, start, versionsOnly); };
  };
}

template <class Page, class Record>
SetupPageBase::JobWork SetupPageBase::UpdateWork(const UpdateContext& context, Record readBack,
                                                 Record Page::*record) {
  return [context, readBack, record]() mutable -> JobFinish {
    bool nameWritten = false;
    const UpdateOutcome outcome =
        UpdateDevice(context.device.deviceIp, context.plan, &readBack, [&](const UpdateStep& step) {
          if (step.setting == SettingId::DeviceName) nameWritten = true;
        });
    return [context, readBack, outcome, nameWritten, record](SetupPageBase& page) {
      if (outcome.readBack) static_cast<Page&>(page).*record = readBack;
      page.FinishUpdate(context, outcome, nameWritten);
    };
  };
}

}  // namespace zentrel
