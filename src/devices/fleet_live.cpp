/*
 * Reads single values again into records that an earlier read filled, changing them in place. The
 * live pass asks for the group ID first and goes on to ReadInventoryStatus once that has answered.
 * The fleet form runs this pass on worker threads, where each index is a different device, so the
 * vector must not be resized until the run returns.
 */
#include "devices/fleet_live.h"

#include <cstring>
#include <type_traits>

#include "commands/common_commands.h"
#include "link/command_exchange.h"

namespace zentrel {

namespace {

template <class Settings>
void ReadVersionsInto(const uint8_t ip[4], Settings* settings) {
  // A version the device does not give stays not read in this fresh record, and the copy below
  // then replaces the old one.
  Settings fresh;
  ReadFirmwareVersions(ip, &fresh);
  if constexpr (std::is_same_v<Settings, TxSettings>) {
    settings->txFirmwareVersion = fresh.txFirmwareVersion;
    settings->encoderFirmwareVersion = fresh.encoderFirmwareVersion;
  } else {
    settings->rxFirmwareVersion = fresh.rxFirmwareVersion;
  }
}

}  // namespace

void ReadInventoryLive(InventoryDevice* device) {
  uint8_t ip[4];
  std::memcpy(ip, device->found.deviceIp, 4);
  const bool transmitter = device->kind == DeviceKind::Transmitter;
  Field<uint16_t>& group = transmitter ? device->tx.groupId : device->rx.groupId;
  uint16_t value = 0;
  const int result = transmitter ? TxGetGroupId(ip, &value) : RxGetGroupId(ip, &value);
  if (result != kResultOk) {
    group.read = false;
    // Replacing the whole status keeps values of the last cycle from standing beside this failure.
    DeviceStatus failed;
    failed.kind = device->kind;
    failed.failure = CommandFailure{transmitter ? "TxGetGroupId" : "RxGetGroupId", result};
    device->status = failed;
    return;
  }
  group.Set(value);
  ReadInventoryStatus(device);
}

void RefreshInventoryLive(std::vector<InventoryDevice>* devices, int parallel,
                          const FleetFinished& onFinished, const FleetCancel* cancel) {
  FleetRun(
      static_cast<int>(devices->size()), parallel,
      [devices](int index, const FleetCancel&) {
        InventoryDevice& device = (*devices)[static_cast<size_t>(index)];
        // A device that never answered is not asked again every few seconds;
        // a refresh of the whole table asks it again.
        if (device.read && !device.report.unanswered) ReadInventoryLive(&device);
        // Skipped and failed devices give 0 too, so onFinished learns of no failure; it is in the
        // device's status.
        return 0;
      },
      onFinished, cancel);
}

void ReadInventoryVersions(InventoryDevice* device) {
  uint8_t ip[4];
  std::memcpy(ip, device->found.deviceIp, 4);
  if (device->kind == DeviceKind::Transmitter) {
    ReadVersionsInto(ip, &device->tx);
  } else {
    ReadVersionsInto(ip, &device->rx);
  }
}

}  // namespace zentrel
