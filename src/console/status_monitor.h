// The setup pages' worker threads: the status monitor, the reboot worker and
// the factory-reset worker.  They run the page's commands (chosen by its
// profile) on a device address copied when they start, and reach the page
// only through SetupPageShared::Post, so no widget is touched outside the GUI
// thread and nothing is touched once the page has shut down.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "console/setup_page_profile.h"
#include "console/setup_page_shared.h"

namespace zentrel {

// What one monitor cycle changes on the page: a text for each label whose
// value changed, and the LAN value last shown, which decides the buttons.
struct MonitorDisplay {
  std::optional<QString> lanText;
  std::optional<QString> lockText;
  std::optional<QString> hdcpText;
  std::optional<QString> feedingTxText;
  int lanShown = 0;
};

inline constexpr int kMonitorPeriodMs = 1000;
inline constexpr int kCountdownStart = 10;
inline constexpr int kCountdownStepMs = 1000;

// The caller has raised monitorCount for this monitor and taken `generation`
// from monitorGeneration.
void StatusMonitorThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                         DeviceTarget device, uint64_t generation);
void RebootThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                  DeviceTarget device);
void FactoryResetThread(std::shared_ptr<SetupPageShared> shared, const SetupPageProfile& profile,
                        DeviceTarget device);

}  // namespace zentrel
