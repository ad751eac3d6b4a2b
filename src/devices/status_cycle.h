// One cycle of the setup pages' status monitor, and the device actions both
// kinds share.  The cycle reads the LAN status, the video lock state, the
// HDCP state and, for a receiver, the feeding transmitter's address, and
// stops at the first read that fails.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/device_kind.h"
#include "devices/read_plan.h"
#include "devices/settings_record.h"

namespace zentrel {

struct DeviceStatus {
  DeviceKind kind = DeviceKind::Transmitter;
  Field<int> lanStatus;      // 0 link down, else up
  Field<int> videoLockMode;  // 0 unlocked, else locked
  Field<int> videoHdcpMode;  // 0 off, else on
  Field<Ipv4Address> txIp;   // receiver only
  // The read that ended the cycle; the reads after it were not made.
  std::optional<CommandFailure> failure;
};

// The reads of one cycle for a kind: three for a transmitter, four for a
// receiver.
int StatusReadCount(DeviceKind kind);
DeviceStatus ReadDeviceStatus(DeviceKind kind, const uint8_t deviceIp[4]);

// What the monitor shows of a cycle: the values read, or all zero (and the
// address 0.0.0.0) when any read failed.
struct MonitorValues {
  int lanStatus = 0;
  int videoLockMode = 0;
  int videoHdcpMode = 0;
  Ipv4Address txIp{};
};
MonitorValues MonitorValuesOf(const DeviceStatus& status);

// The actions and the single read the action workers use, by kind.
int GetLanStatus(DeviceKind kind, const uint8_t deviceIp[4], int* lanStatus);
int RebootDevice(DeviceKind kind, const uint8_t deviceIp[4]);
int FactoryResetDevice(DeviceKind kind, const uint8_t deviceIp[4]);
// "TxReboot", "RxFactoryReset", ... for messages.
const char* RebootOperation(DeviceKind kind);
const char* FactoryResetOperation(DeviceKind kind);

}  // namespace zentrel
