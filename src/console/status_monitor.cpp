#include "console/status_monitor.h"

#include <cstring>

#include "console/setup_page_base.h"
#include "console/setup_page_values.h"
#include "link/link_utils.h"

namespace zentrel {

namespace {

// Counts down on a button: eleven texts, one a second.  False when the page
// shut down meanwhile.
bool CountDown(SetupPageShared& shared, int buttonId, const char* format) {
  for (int countdown = kCountdownStart; countdown >= 0; --countdown) {
    const QString text = QString::asprintf(format, countdown);
    shared.Post([buttonId, text](SetupPageBase& page) { page.SetButtonText(buttonId, text); });
    if (shared.WaitForShutdown(kCountdownStepMs)) return false;
  }
  return true;
}

}  // namespace

void StatusMonitorThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                         DeviceTarget device, uint64_t generation) {
  const uint8_t* ip = device.deviceIp;
  shared->Post([generation](SetupPageBase& page) { page.ShowMonitorStarted(generation); });

  int lanShown = 0;
  int lockShown = 0;
  int hdcpShown = 0;
  uint8_t pPrevTxIp[4] = {255, 255, 255, 255};

  while (shared->MonitorMayRun(generation)) {
    int newLanStatus = 0;
    int newVideoLockMode = 0;
    int newVideoHdcpMode = 0;
    uint8_t pTxIp[4] = {0, 0, 0, 0};
    const bool polled = profile.GetLanStatus(ip, &newLanStatus) >= 0 &&
                        profile.GetVideoLockMode(ip, &newVideoLockMode) >= 0 &&
                        profile.GetVideoHdcpMode(ip, &newVideoHdcpMode) >= 0 &&
                        (profile.GetTxIp == nullptr || profile.GetTxIp(ip, pTxIp) >= 0);
    if (!polled) {
      newLanStatus = newVideoLockMode = newVideoHdcpMode = 0;
      std::memset(pTxIp, 0, sizeof pTxIp);
    }

    MonitorDisplay display;
    if (newLanStatus != lanShown) {
      display.lanText = newLanStatus != 0 ? QStringLiteral("Link Up") : QStringLiteral("Link Down");
      lanShown = newLanStatus;
    }
    if (newVideoLockMode != lockShown) {
      display.lockText = newVideoLockMode != 0 ? QStringLiteral("Lock") : QStringLiteral("Unlock");
      lockShown = newVideoLockMode;
    }
    if (newVideoHdcpMode != hdcpShown) {
      display.hdcpText = newVideoHdcpMode != 0 ? QStringLiteral("On") : QStringLiteral("Off");
      hdcpShown = newVideoHdcpMode;
    }
    if (profile.GetTxIp != nullptr && std::memcmp(pTxIp, pPrevTxIp, 4) != 0 && lanShown != 0) {
      display.feedingTxText = FormatAddress(pTxIp);
      std::memcpy(pPrevTxIp, pTxIp, 4);
    }
    display.lanShown = lanShown;
    shared->Post([generation, display](SetupPageBase& page) {
      page.ShowMonitorCycle(generation, display);
    });

    if (shared->WaitForShutdown(kMonitorPeriodMs)) break;
  }
}

void RebootThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                  DeviceTarget device) {
  const bool all = profile.rebootDisablesAllButtons;
  shared->Post([all](SetupPageBase& page) { page.DisableButtonsForAction(all); });
  if (profile.Reboot(device.deviceIp) < 0) LogPrintf("reboot is failed\n");
  if (!CountDown(*shared, profile.rebootButton, "Reboot(%d)")) return;
  shared->Post([device](SetupPageBase& page) { page.FinishReboot(device); });
}

void FactoryResetThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                        DeviceTarget device) {
  shared->Post([](SetupPageBase& page) { page.DisableButtonsForAction(true); });
  if (profile.FactoryReset(device.deviceIp) < 0) LogPrintf("factory reset is failed\n");
  if (!CountDown(*shared, profile.factoryResetButton, "Factory Reset(%d)")) return;
  const int buttonId = profile.factoryResetButton;
  shared->Post([buttonId](SetupPageBase& page) {
    page.SetButtonText(buttonId, QStringLiteral("Factory Reset"));
  });

  // The device comes back with its factory settings; only its link going up
  // says it is ready to be read.
  for (;;) {
    int lanStatus = 0;
    if (profile.GetLanStatus(device.deviceIp, &lanStatus) == 0 && lanStatus == 1) break;
    if (shared->WaitForShutdown(kMonitorPeriodMs)) return;
  }
  shared->Post([](SetupPageBase& page) { page.FinishFactoryReset(); });
}

}  // namespace zentrel
