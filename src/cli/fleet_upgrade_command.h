// `rx upgrade` and `tx upgrade` with more than one device: a comma-separated
// list of addresses or `all` of a kind, through the fleet runner.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_kind.h"
#include "link/address_text.h"
#include "upgrade/firmware_file.h"

namespace zentrel::cli {

struct UpgradeTargets {
  bool all = false;                    // every device of the kind a scan finds
  std::vector<Ipv4Address> addresses;  // in the order given
  // Listed, but silent when asked their kind: not upgraded, counted failed.
  std::vector<Ipv4Address> unanswered;
  // One address and no comma: the single-device upgrade as it always was.
  bool Single() const { return !all && addresses.size() == 1; }
};

// "A.B.C.D", "A.B.C.D,E.F.G.H,..." or "all".  An address given twice is
// refused: two uploads to one device at once would interleave their chunks.
bool ParseUpgradeTargets(const std::string& text, UpgradeTargets* targets, std::string* error);

// Asks every listed address its kind.  False (each printed, exit status 2)
// when any is of the other kind: nothing is uploaded to any of them then.
// Addresses that did not answer move from `addresses` to `unanswered`.
bool CheckUpgradeTargetKinds(DeviceKind kind, UpgradeTargets* targets, int* exitStatus);

// Scans first for `all` (scanSeconds as for `scan`).  Progress goes to
// standard error, a line per device as it finishes with a running total;
// the outcome per device and a summary to standard output.  0 only when
// every device succeeded.
// installSeconds: how long each installation is followed.
int FleetUpgradeCommand(DeviceKind kind, const UpgradeTargets& targets, int scanSeconds,
                        uint8_t firmwareType, const FirmwareImage& image, int parallel,
                        int installSeconds);

}  // namespace zentrel::cli
