// A setup page with its settings record: the device layer's record of one
// kind, shown in the common section and the page's setting controls, and
// the wanted record they stand for at Update.  A page adds its own boxes and
// its versions.
#pragma once

#include <optional>

#include "console/setup_page_base.h"
#include "devices/setting_table.h"

namespace zentrel {

template <class Record>
class SetupPageOf : public SetupPageBase {
 public:
  using SetupPageBase::SetupPageBase;

  const Record& Settings() const { return settings_; }

  void ShowSettings() override {
    DeviceTarget device{};
    if (!CurrentDevice(&device)) return;
    const Record& s = settings_;
    ShowCommonControls(s.dhcp.value, s.ipSetup.value, s.macAddress.value.data(),
                       s.deviceName.value.data());
    for (const SettingControl& control : SettingControls()) {
      if (const SettingRow<Record>* row = FindSettingRow<Record>(control.setting)) {
        ShowNumber(control, row->number(s));
      }
    }
    // Only a name read from this device may rename its list entry.
    if (s.deviceName.read) {
      ShowDeviceIdentity(s.deviceName.value.data());
    } else {
      ShowDeviceIp();
      ShowDeviceName();
    }
    ShowVersions();
  }

  void ClearDeviceInfo() override {
    ClearCommonControls();
    ClearVersions();
  }

 protected:
  // The version labels from the record; their empty state.
  virtual void ShowVersions() = 0;
  virtual void ClearVersions() = 0;
  // After a read of the versions alone: takes them from `read`.
  virtual void TakeVersions(const Record& read) = 0;

  UpdatePlan PlanUpdate() const override {
    Record wanted = WantedCommon(settings_);
    for (const SettingControl& control : SettingControls()) {
      const SettingRow<Record>* row = FindSettingRow<Record>(control.setting);
      if (row == nullptr || row->setNumber == nullptr) continue;
      // As Give: a field not read is given only once the operator set it.
      if (row->given(settings_) || Edited(control.setting)) {
        row->setNumber(&wanted, ControlNumber(control));
      }
    }
    return PlanChangedSettings(settings_, wanted);
  }

  JobWork ReadJob(const DeviceTarget& device, bool fresh, bool versionsOnly) override {
    return ReadWork<Record>(device, fresh ? Record{} : settings_, versionsOnly,
                            [](SetupPageBase& base, const Record& read, bool versionsOnly) {
                              auto& page = static_cast<SetupPageOf&>(base);
                              if (versionsOnly) {
                                page.TakeVersions(read);
                                page.ShowVersions();
                                return;
                              }
                              page.settings_ = read;
                              page.ShowSettings();
                            });
  }

  JobWork UpdateJob(const UpdateContext& context) override {
    return UpdateWork(context, settings_, &SetupPageOf::settings_);
  }

  std::optional<Ipv4Address> StaticAddressOfRecord() const override {
    return StaticAddressIn(settings_);
  }

  // As last read from the device.
  Record settings_{};
};

}  // namespace zentrel
