#include "console/scan_workers.h"

#include <QString>

#include "console/control_ids.h"
#include "console/device_name_text.h"
#include "console/scan_page.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"

namespace zentrel {

namespace {

constexpr int kTickMilliseconds = 1000;

// Appends the names from `shown` on to the box and, when the count moved,
// the group's caption.  Returns the new count shown.
int ShowNewDevices(ScanSession& session, const DeviceArray& snapshot, int shown, int boxId,
                   int groupId, const char* caption) {
  if (snapshot.count > 0 && snapshot.items != nullptr) {
    for (int i = shown; i < snapshot.count; ++i) {
      QString line = DeviceNameText(snapshot.items[i]);
      session.Post([boxId, line](CZentrelDlg& page) { page.AppendDeviceLine(boxId, line); });
    }
    if (shown != snapshot.count) {
      shown = snapshot.count;
      const QString text = QString::asprintf(caption, shown);
      session.Post([groupId, text](CZentrelDlg& page) { page.SetGroupText(groupId, text); });
    }
  }
  return shown;
}

}  // namespace

void ScanWorker(std::shared_ptr<ScanSession> session, int seconds) {
  DeviceScan(kScanAllKinds, seconds * 1000);
  session->Post([](CZentrelDlg& page) { page.SetStartScanEnabled(true); });
  session->WorkerEnds();
}

void ScanMonitor(std::shared_ptr<ScanSession> session, int seconds) {
  int txShown = 0;
  int rxShown = 0;
  int tick = 0;
  session->Post([seconds](CZentrelDlg& page) { page.SetProgressRange(0, seconds); });
  bool detached = false;
  do {
    session->Post([tick](CZentrelDlg& page) { page.SetProgressPosition(tick); });
    if (!session->SleepUnlessDetached(kTickMilliseconds)) {
      detached = true;
      break;
    }
    ++tick;
    DeviceArray rxSnapshot{nullptr, 0};
    DeviceArray txSnapshot{nullptr, 0};
    DeviceInfoGetAll(kKindReceiver, &rxSnapshot);
    DeviceInfoGetAll(kKindTransmitter, &txSnapshot);
    rxShown = ShowNewDevices(*session, rxSnapshot, rxShown, ids::kRxOutput, ids::kRxGroup,
                             "Rx Device: %d");
    txShown = ShowNewDevices(*session, txSnapshot, txShown, ids::kTxOutput, ids::kTxGroup,
                             "Tx Device: %d");
    DeviceArrayFree(&rxSnapshot);
    DeviceArrayFree(&txSnapshot);
  } while (tick <= seconds);
  if (!detached) session->Post([](CZentrelDlg& page) { page.SetProgressPosition(0); });
  session->WorkerEnds();
}

}  // namespace zentrel
