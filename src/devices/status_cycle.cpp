/*
 * Runs the monitor's reads one after another into a DeviceStatus, and picks the transmitter or
 * receiver command for each kind. A negative result ends the cycle and is kept as the failure,
 * which MonitorValuesOf later takes as the sign to show nothing that was read.
 */
#include "devices/status_cycle.h"

#include "commands/common_commands.h"
#include "commands/rx_commands.h"

namespace zentrel {

namespace {

bool Tx(DeviceKind kind) { return kind == DeviceKind::Transmitter; }

// Reads into a local, so a failed read leaves the field unmarked and its value as it was. Zero and
// positive results both count as success.
template <class T, class Read>
bool ReadStatusField(Field<T>* field, const char* operation, Read read, DeviceStatus* status) {
  T value{};
  const int result = read(&value);
  if (result < 0) {
    status->failure = CommandFailure{operation, result, LastLinkCause()};
    return false;
  }
  field->Set(value);
  return true;
}

}  // namespace

// Must match the reads ReadDeviceStatus makes: three shared ones, and the transmitter's address
// for a receiver.
int StatusReadCount(DeviceKind kind) { return Tx(kind) ? 3 : 4; }

DeviceStatus ReadDeviceStatus(DeviceKind kind, const uint8_t deviceIp[4]) {
  DeviceStatus status;
  status.kind = kind;
  const bool tx = Tx(kind);
  if (!ReadStatusField(
          &status.lanStatus, tx ? "TxGetLanStatus" : "RxGetLanStatus",
          [&](int* v) { return GetLanStatus(kind, deviceIp, v); }, &status)) {
    return status;
  }
  if (!ReadStatusField(
          &status.videoLockMode, tx ? "TxGetVideoLockMode" : "RxGetVideoLockMode",
          [&](int* v) {
            return tx ? TxGetVideoLockMode(deviceIp, v) : RxGetVideoLockMode(deviceIp, v);
          },
          &status)) {
    return status;
  }
  if (!ReadStatusField(
          &status.videoHdcpMode, tx ? "TxGetVideoHdcpMode" : "RxGetVideoHdcpMode",
          [&](int* v) {
            return tx ? TxGetVideoHdcpMode(deviceIp, v) : RxGetVideoHdcpMode(deviceIp, v);
          },
          &status)) {
    return status;
  }
  if (!tx) {
    // The result can be dropped because no read follows; a failure is already recorded in the
    // status.
    ReadStatusField(
        &status.txIp, "RxGetTxIp", [&](Ipv4Address* v) { return RxGetTxIp(deviceIp, v->data()); },
        &status);
  }
  return status;
}

MonitorValues MonitorValuesOf(const DeviceStatus& status) {
  MonitorValues values;
  // One failure blanks the whole cycle: a receiver whose first three reads succeed but whose
  // RxGetTxIp fails still shows zeros for all four values.
  if (status.failure) return values;
  values.lanStatus = status.lanStatus.value;
  values.videoLockMode = status.videoLockMode.value;
  values.videoHdcpMode = status.videoHdcpMode.value;
  // For a transmitter this field was never read and still holds its initial 0.0.0.0.
  values.txIp = status.txIp.value;
  return values;
}

int GetLanStatus(DeviceKind kind, const uint8_t deviceIp[4], int* lanStatus) {
  return Tx(kind) ? TxGetLanStatus(deviceIp, lanStatus) : RxGetLanStatus(deviceIp, lanStatus);
}

int RebootDevice(DeviceKind kind, const uint8_t deviceIp[4]) {
  return Tx(kind) ? TxReboot(deviceIp) : RxReboot(deviceIp);
}

int FactoryResetDevice(DeviceKind kind, const uint8_t deviceIp[4]) {
  return Tx(kind) ? TxFactoryReset(deviceIp) : RxFactoryReset(deviceIp);
}

const char* RebootOperation(DeviceKind kind) { return Tx(kind) ? "TxReboot" : "RxReboot"; }

const char* FactoryResetOperation(DeviceKind kind) {
  return Tx(kind) ? "TxFactoryReset" : "RxFactoryReset";
}

}  // namespace zentrel
