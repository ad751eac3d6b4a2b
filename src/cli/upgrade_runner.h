// Runs a firmware upload on the calling thread while a display thread shows
// its progress, a line whenever it changes, at most every half second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "devices/device_kind.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::cli {

// Returns the state the upgrade ended in (2 success, 238, 239, 240, ...).
// firmwareType is used for a transmitter only.  Progress is shown (see
// cli/progress.h) unless progressOut is null.
// installLimitMilliseconds: how long the installation is followed.
int RunUpgrade(DeviceKind kind, const uint8_t deviceIp[4], uint8_t firmwareType,
               const uint8_t* image, int32_t imageSize, FILE* progressOut,
               int32_t installLimitMilliseconds = kInstallLimitDefaultMilliseconds);

// The dialogs' outcome text for a final state, or a plain description of a
// state they have no text for.
std::string UpgradeOutcome(int state);

// One line of the progress display, without its line end.
std::string UpgradeProgressLine(int state, int32_t position, int32_t total);

}  // namespace zentrel::cli
