#include "console/status_monitor.h"

#include "console/setup_page_base.h"
#include "devices/status_cycle.h"
#include "devices/value_tables.h"
#include "link/command_exchange.h"
#include "link/link_utils.h"

namespace zentrel {

namespace {

// Counts down on the action's button: eleven numbers, one a second.  False
// when the page shut down meanwhile.
bool CountDown(SetupPageShared& shared, CountdownAction action, const DeviceTarget& device) {
  for (int countdown = kCountdownStart; countdown >= 0; --countdown) {
    shared.Post([action, countdown, device](SetupPageBase& page) {
      page.ShowCountdown(action, countdown, device);
    });
    if (shared.WaitForShutdown(kCountdownStepMs)) return false;
  }
  return true;
}

}  // namespace

void StatusMonitorThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                         DeviceTarget device, uint64_t generation) {
  const uint8_t* ip = device.deviceIp;
  shared->Post([generation](SetupPageBase& page) { page.ShowMonitorStarted(generation); });
  // A stopped monitor gives up the read it is waiting on within about a
  // second, so that it does not hold the link for the device picked next.
  SetExchangeCancelCheck([shared, generation] { return !shared->MonitorMayRun(generation); });

  const bool hasFeedingTx = profile.kind == DeviceKind::Receiver;
  int lanShown = 0;
  int lockShown = 0;
  int hdcpShown = 0;
  Ipv4Address pPrevTxIp = {255, 255, 255, 255};

  while (shared->MonitorMayRun(generation)) {
    // After a failed read every value counts as 0 (and the address as
    // 0.0.0.0).
    const MonitorValues cycle = MonitorValuesOf(ReadDeviceStatus(profile.kind, ip));

    MonitorDisplay display;
    if (cycle.lanStatus != lanShown) {
      display.lanStatus = cycle.lanStatus;
      lanShown = cycle.lanStatus;
    }
    if (cycle.videoLockMode != lockShown) {
      display.videoLockMode = cycle.videoLockMode;
      lockShown = cycle.videoLockMode;
    }
    if (cycle.videoHdcpMode != hdcpShown) {
      display.videoHdcpMode = cycle.videoHdcpMode;
      hdcpShown = cycle.videoHdcpMode;
    }
    if (hasFeedingTx && cycle.txIp != pPrevTxIp && lanShown != 0) {
      display.feedingTxIp = cycle.txIp;
      pPrevTxIp = cycle.txIp;
    }
    display.lanShown = lanShown;
    shared->Post(
        [generation, display](SetupPageBase& page) { page.ShowMonitorCycle(generation, display); });

    if (shared->WaitForShutdown(kMonitorPeriodMs)) break;
  }
}

void RebootThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                  DeviceTarget device, std::optional<Ipv4Address> comesBackAt) {
  const bool all = profile.rebootDisablesAllButtons;
  shared->Post([all](SetupPageBase& page) { page.DisableButtonsForAction(all); });
  const int result = RebootDevice(profile.kind, device.deviceIp);
  if (result < 0) LogPrintf("reboot is failed\n");
  shared->Post([device, result](SetupPageBase& page) {
    page.ShowActionSent(CountdownAction::Reboot, device, result);
  });
  if (!CountDown(*shared, CountdownAction::Reboot, device)) return;
  shared->Post(
      [device, comesBackAt](SetupPageBase& page) { page.FinishReboot(device, comesBackAt); });
}

void FactoryResetThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                        DeviceTarget device) {
  shared->Post([](SetupPageBase& page) { page.DisableButtonsForAction(true); });
  const int result = FactoryResetDevice(profile.kind, device.deviceIp);
  if (result < 0) LogPrintf("factory reset is failed\n");
  shared->Post([device, result](SetupPageBase& page) {
    page.ShowActionSent(CountdownAction::FactoryReset, device, result);
  });
  if (!CountDown(*shared, CountdownAction::FactoryReset, device)) return;
  shared->Post([device](SetupPageBase& page) {
    page.ShowCountdown(CountdownAction::FactoryReset, -1, device);
  });

  // The device comes back with its factory settings; only its link going up
  // says it is ready to be read.
  for (;;) {
    int lanStatus = 0;
    if (GetLanStatus(profile.kind, device.deviceIp, &lanStatus) == 0 && lanStatus == 1) break;
    if (shared->WaitForShutdown(kMonitorPeriodMs)) return;
  }
  shared->Post([](SetupPageBase& page) { page.FinishFactoryReset(); });
}

}  // namespace zentrel
