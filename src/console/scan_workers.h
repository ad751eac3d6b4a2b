// The two threads of a scan: ScanWorker runs the discovery scan; ScanMonitor
// moves the progress bar once a second and hands over the devices found so
// far.  Both reach the page only through the bridge, with values; the page
// chooses the words.
#pragma once

#include <memory>

#include "console/gui_bridge.h"

class CZentrelDlg;

namespace zentrel {

using ScanBridge = GuiBridge<CZentrelDlg>;

// Runs the scan for all devices, then hands over how many of each kind the
// registry holds and the host's address, and enables Start Scan again.
void ScanWorker(std::shared_ptr<ScanBridge> bridge, int seconds);

// Ticks seconds + 1 times, one second apart: sets the progress bar, then
// hands over the devices that arrived since the last tick with the counts.
void ScanMonitor(std::shared_ptr<ScanBridge> bridge, int seconds);

}  // namespace zentrel
