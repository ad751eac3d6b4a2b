// The setup pages' worker threads: the status monitor, the reboot worker and
// the factory-reset worker.  They run the page's commands (chosen by its
// profile) on a device address copied when they start, and reach the page
// only through SetupPageShared::Post, so no widget is touched outside the GUI
// thread and nothing is touched once the page has shut down.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "console/setup_page_profile.h"
#include "console/setup_page_shared.h"
#include "link/address_text.h"

namespace zentrel {

// What one monitor cycle changes on the page: each value that changed since
// it was last shown, and the LAN value last shown, which decides the
// buttons.  The page chooses the words.
struct MonitorDisplay {
  std::optional<int> lanStatus;
  std::optional<int> videoLockMode;
  std::optional<int> videoHdcpMode;
  std::optional<Ipv4Address> feedingTxIp;
  int lanShown = 0;
};

// The two counting actions; the page words their button.
enum class CountdownAction { Reboot, FactoryReset };

inline constexpr int kMonitorPeriodMs = 1000;
inline constexpr int kCountdownStart = 10;
inline constexpr int kCountdownStepMs = 1000;

// The caller has raised monitorCount for this monitor and taken `generation`
// from monitorGeneration.
void StatusMonitorThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                         DeviceTarget device, uint64_t generation);
// `comesBackAt`: the static address the device's record says it takes at
// its restart (DHCP off), handed back to the page at the countdown's end.
void RebootThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                  DeviceTarget device, std::optional<Ipv4Address> comesBackAt);
void FactoryResetThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                        DeviceTarget device);

}  // namespace zentrel
