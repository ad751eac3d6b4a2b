#include "console/scan_workers.h"

#include <vector>

#include "console/scan_page.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/adapters.h"
#include "link/link_config.h"
#include "link/transport.h"

namespace zentrel {

namespace {

constexpr int kTickMilliseconds = 1000;

// Hands over the records from `shown` on and, when the count moved, the new
// count.  Returns the new count shown.
int ShowNewDevices(ScanBridge& bridge, const DeviceArray& snapshot, int shown, int kind) {
  if (snapshot.count > 0 && snapshot.items != nullptr) {
    if (shown < snapshot.count) {
      std::vector<DeviceInfo> added(snapshot.items + shown, snapshot.items + snapshot.count);
      bridge.Post([kind, added = std::move(added)](CZentrelDlg& page) {
        for (const DeviceInfo& device : added) page.AppendDevice(kind, device);
      });
    }
    if (shown != snapshot.count) {
      shown = snapshot.count;
      bridge.Post([kind, shown](CZentrelDlg& page) { page.ShowDeviceCount(kind, shown); });
    }
  }
  return shown;
}

int RegistryCount(int kind) {
  DeviceArray snapshot{nullptr, 0};
  DeviceInfoGetAll(kind, &snapshot);
  const int count = snapshot.count;
  DeviceArrayFree(&snapshot);
  return count;
}

}  // namespace

void ScanWorker(std::shared_ptr<ScanBridge> bridge, int seconds) {
  DeviceScan(kScanAllKinds, seconds * 1000);
  ScanOutcome outcome;
  outcome.transmitters = RegistryCount(kKindTransmitter);
  outcome.receivers = RegistryCount(kKindReceiver);
  // The address the link settled on at start-up, read without DataIo
  // (GetSystemIp takes it): a command waiting on a device that does not
  // answer holds DataIo for up to ten seconds, and Start Scan must not wait
  // behind it to come back.
  LinkHostAddress(outcome.hostAddress.data());
  outcome.udpPort = LinkHostUdpPort();
  outcome.tcpPort = LinkHostTcpPort();
  bridge->Post([outcome](CZentrelDlg& page) { page.ScanEnded(outcome); });
  bridge->WorkerEnds();
}

void ScanMonitor(std::shared_ptr<ScanBridge> bridge, int seconds) {
  int txShown = 0;
  int rxShown = 0;
  int tick = 0;
  bridge->Post([seconds](CZentrelDlg& page) { page.SetProgressRange(0, seconds); });
  bool detached = false;
  do {
    bridge->Post([tick](CZentrelDlg& page) { page.SetProgressPosition(tick); });
    if (!bridge->SleepUnlessDetached(kTickMilliseconds)) {
      detached = true;
      break;
    }
    ++tick;
    DeviceArray rxSnapshot{nullptr, 0};
    DeviceArray txSnapshot{nullptr, 0};
    DeviceInfoGetAll(kKindReceiver, &rxSnapshot);
    DeviceInfoGetAll(kKindTransmitter, &txSnapshot);
    rxShown = ShowNewDevices(*bridge, rxSnapshot, rxShown, kKindReceiver);
    txShown = ShowNewDevices(*bridge, txSnapshot, txShown, kKindTransmitter);
    DeviceArrayFree(&rxSnapshot);
    DeviceArrayFree(&txSnapshot);
  } while (tick <= seconds);
  if (!detached) bridge->Post([](CZentrelDlg& page) { page.SetProgressPosition(0); });
  bridge->WorkerEnds();
}

}  // namespace zentrel
