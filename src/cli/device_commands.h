// The work of each command once its arguments have been checked and the link
// is up.  Each returns the program's exit status: 0 success, 1 a device or
// command failed.  Results go to standard output; each failure is one line
// on standard error naming the device, the operation and the cause.  A
// device that does not answer its first read is reported once and not read
// further.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_kind.h"
#include "devices/setting_plan.h"
#include "upgrade/firmware_file.h"

namespace zentrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// "zentrel-cli: <message>" on standard error.
void PrintError(const std::string& message);

int ScanCommand(int seconds, bool json);
// Asks the device at deviceIp its kind (a discovery query to that address
// alone).  False, with the message printed and the exit status set, when it
// is of the other kind (2: the command was aimed wrong) or did not answer
// (1).  `writes`: the message says that nothing was written.
bool CheckDeviceKind(DeviceKind kind, const uint8_t deviceIp[4], bool writes, int* exitStatus);
int GetCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json);
int SetCommand(DeviceKind kind, const uint8_t deviceIp[4], const SettingPlan& plan);
int StatusCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json);
// Repeats the status once a second until SIGINT or SIGTERM arrives.
int WatchStatusCommand(DeviceKind kind, const uint8_t deviceIp[4], bool json);
int RebootCommand(DeviceKind kind, const uint8_t deviceIp[4]);
int FactoryResetCommand(DeviceKind kind, const uint8_t deviceIp[4]);
// installSeconds: how long the installation is followed before the upgrade
// is reported as without an outcome.
int UpgradeCommand(DeviceKind kind, const uint8_t deviceIp[4], uint8_t firmwareType,
                   const FirmwareImage& image, int installSeconds);

}  // namespace zentrel::cli
