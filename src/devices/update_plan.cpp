#include "devices/update_plan.h"

#include <cstring>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"

namespace zentrel {

namespace {

template <class T>
bool Differs(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) != 0;
}

// Chooses the fields a plan writes: given ones, and with a current record
// only those that differ from it.  A current field that was not read holds
// no value of the device's to compare with: given, it is written; not
// given, it never is, whatever the record holds in its place.
struct Chooser {
  bool onlyChanged;

  template <class T>
  bool operator()(const Field<T>& current, const Field<T>& wanted) const {
    if (!wanted.read) return false;
    return !onlyChanged || !current.read || Differs(current.value, wanted.value);
  }
};

// The transmitter page's Update order.
UpdatePlan TxPlan(const TxSettings& current, const TxSettings& w, Chooser take) {
  UpdatePlan plan;
  plan.kind = DeviceKind::Transmitter;
  auto add = [&](SettingId setting, const char* operation, std::function<int(const uint8_t*)> write) {
    plan.steps.push_back({setting, operation, std::move(write)});
  };
  if (take(current.dhcp, w.dhcp)) {
    add(SettingId::Dhcp, "TxSetDhcp", [v = w.dhcp.value](const uint8_t* ip) { return TxSetDhcp(ip, v); });
  }
  if (take(current.streamOutputPath, w.streamOutputPath)) {
    add(SettingId::StreamOutputPath, "TxSetStreamOutputPath",
        [v = w.streamOutputPath.value](const uint8_t* ip) { return TxSetStreamOutputPath(ip, v); });
  }
  if (take(current.uartBaudrate, w.uartBaudrate)) {
    add(SettingId::UartBaudrate, "TxSetUartBaudrate", [v = w.uartBaudrate.value](const uint8_t* ip) {
      return TxSetUartBaudrate(ip, static_cast<uint32_t>(v));
    });
  }
  if (take(current.groupId, w.groupId)) {
    add(SettingId::GroupId, "TxSetGroupId",
        [v = w.groupId.value](const uint8_t* ip) { return TxSetGroupId(ip, v); });
  }
  if (take(current.fhdDownscale, w.fhdDownscale)) {
    add(SettingId::FhdDownscale, "TxSetDownscale", [v = w.fhdDownscale.value](const uint8_t* ip) {
      return TxSetDownscale(ip, 0, static_cast<uint8_t>(v));
    });
  }
  if (take(current.hdDownscale, w.hdDownscale)) {
    add(SettingId::HdDownscale, "TxSetDownscale", [v = w.hdDownscale.value](const uint8_t* ip) {
      return TxSetDownscale(ip, 1, static_cast<uint8_t>(v));
    });
  }
  const struct {
    SettingId setting;
    const Field<uint16_t>& current;
    const Field<uint16_t>& wanted;
  } bitrates[] = {{SettingId::FhdBitrate, current.fhdBitrate, w.fhdBitrate},
                  {SettingId::HdBitrate, current.hdBitrate, w.hdBitrate},
                  {SettingId::SdBitrate, current.sdBitrate, w.sdBitrate}};
  uint8_t resolutionClass = 0;
  for (const auto& bitrate : bitrates) {
    if (take(bitrate.current, bitrate.wanted)) {
      add(bitrate.setting, "TxSetVideoBitrate",
          [resolutionClass, v = bitrate.wanted.value](const uint8_t* ip) {
            return TxSetVideoBitrate(ip, resolutionClass, v);
          });
    }
    ++resolutionClass;
  }
  if (take(current.ipSetup, w.ipSetup)) {
    add(SettingId::IpSetup, "TxSetIpSetup",
        [v = w.ipSetup.value](const uint8_t* ip) { return TxSetIpSetup(ip, &v); });
  }
  if (take(current.macAddress, w.macAddress)) {
    add(SettingId::MacAddress, "TxSetMacAddress",
        [v = w.macAddress.value](const uint8_t* ip) { return TxSetMacAddress(ip, v.data()); });
  }
  if (take(current.deviceName, w.deviceName)) {
    add(SettingId::DeviceName, "TxSetDeviceName",
        [v = w.deviceName.value](const uint8_t* ip) { return TxSetDeviceName(ip, v.data()); });
  }
  return plan;
}

// The receiver page's Update order.
UpdatePlan RxPlan(const RxSettings& current, const RxSettings& w, Chooser take) {
  UpdatePlan plan;
  plan.kind = DeviceKind::Receiver;
  auto add = [&](SettingId setting, const char* operation, std::function<int(const uint8_t*)> write) {
    plan.steps.push_back({setting, operation, std::move(write)});
  };
  if (take(current.dhcp, w.dhcp)) {
    add(SettingId::Dhcp, "RxSetDhcp", [v = w.dhcp.value](const uint8_t* ip) { return RxSetDhcp(ip, v); });
  }
  if (take(current.screenMode, w.screenMode)) {
    add(SettingId::ScreenMode, "RxSetScreenMode",
        [v = w.screenMode.value](const uint8_t* ip) { return RxSetScreenMode(ip, v); });
  }
  if (take(current.uartBaudrate, w.uartBaudrate)) {
    add(SettingId::UartBaudrate, "RxSetUartBaudrate", [v = w.uartBaudrate.value](const uint8_t* ip) {
      return RxSetUartBaudrate(ip, static_cast<uint32_t>(v));
    });
  }
  if (take(current.groupId, w.groupId)) {
    add(SettingId::GroupId, "RxSetGroupId",
        [v = w.groupId.value](const uint8_t* ip) { return RxSetGroupId(ip, v); });
  }
  if (take(current.ipSetup, w.ipSetup)) {
    add(SettingId::IpSetup, "RxSetIpSetup",
        [v = w.ipSetup.value](const uint8_t* ip) { return RxSetIpSetup(ip, &v); });
  }
  if (take(current.macAddress, w.macAddress)) {
    add(SettingId::MacAddress, "RxSetMacAddress",
        [v = w.macAddress.value](const uint8_t* ip) { return RxSetMacAddress(ip, v.data()); });
  }
  if (take(current.deviceName, w.deviceName)) {
    add(SettingId::DeviceName, "RxSetDeviceName",
        [v = w.deviceName.value](const uint8_t* ip) { return RxSetDeviceName(ip, v.data()); });
  }
  if (take(current.osdMode, w.osdMode)) {
    add(SettingId::OsdMode, "RxSetOsdMode",
        [v = w.osdMode.value](const uint8_t* ip) { return RxSetOsdMode(ip, v); });
  }
  return plan;
}

template <class Settings>
UpdateOutcome Update(const uint8_t deviceIp[4], const UpdatePlan& plan, Settings* readBack,
                     const std::function<void(const UpdateStep&)>& written) {
  UpdateOutcome outcome = RunUpdatePlan(deviceIp, plan, written);
  if (!outcome.Failed() && outcome.Changed() && readBack != nullptr) {
    outcome.readBack = ReadDeviceSettings(deviceIp, readBack);
  }
  return outcome;
}

}  // namespace

bool UpdatePlan::Writes(SettingId setting) const {
  for (const UpdateStep& step : steps) {
    if (step.setting == setting) return true;
  }
  return false;
}

UpdatePlan PlanChangedSettings(const TxSettings& current, const TxSettings& wanted) {
  return TxPlan(current, wanted, Chooser{true});
}

UpdatePlan PlanChangedSettings(const RxSettings& current, const RxSettings& wanted) {
  return RxPlan(current, wanted, Chooser{true});
}

UpdatePlan PlanGivenSettings(const TxSettings& wanted) {
  return TxPlan(TxSettings{}, wanted, Chooser{false});
}

UpdatePlan PlanGivenSettings(const RxSettings& wanted) {
  return RxPlan(RxSettings{}, wanted, Chooser{false});
}

UpdateOutcome RunUpdatePlan(const uint8_t deviceIp[4], const UpdatePlan& plan,
                            const std::function<void(const UpdateStep&)>& written) {
  UpdateOutcome outcome;
  for (const UpdateStep& step : plan.steps) {
    const int result = step.write(deviceIp);
    if (result < 0) {
      outcome.failure = CommandFailure{step.operation, result, LastLinkCause()};
      return outcome;
    }
    ++outcome.written;
    if (written) written(step);
  }
  return outcome;
}

UpdateOutcome UpdateDevice(const uint8_t deviceIp[4], const UpdatePlan& plan, TxSettings* readBack,
                           const std::function<void(const UpdateStep&)>& written) {
  return Update(deviceIp, plan, readBack, written);
}

UpdateOutcome UpdateDevice(const uint8_t deviceIp[4], const UpdatePlan& plan, RxSettings* readBack,
                           const std::function<void(const UpdateStep&)>& written) {
  return Update(deviceIp, plan, readBack, written);
}

}  // namespace zentrel
