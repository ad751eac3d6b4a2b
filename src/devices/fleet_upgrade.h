// One firmware image uploaded to many devices of one kind through the fleet
// runner: per device the upload procedure with its chunks, attempts, status
// polling and outcome; one device's failure leaves the others going.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/fleet_runner.h"
#include "link/address_text.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {

inline constexpr int kFleetUpgradeDefaultParallel = 8;

enum class FleetUpgradePhase : int { Waiting, Running, Finished, NotStarted };

// One device of an upgrade.  A display thread may read phase and progress
// while the run goes on; everything else is set before it starts.
struct FleetUpgradeRow {
  Ipv4Address ip{};
  std::atomic<FleetUpgradePhase> phase{FleetUpgradePhase::Waiting};
  UpgradeProgress progress;
};

struct FleetUpgradeJob {
  bool transmitter = false;
  uint8_t firmwareType = kFirmwareReceiver;  // kFirmwareTransmitter or kFirmwareEncoder for a Tx
  const uint8_t* image = nullptr;            // owned by the caller for the whole run
  int32_t imageSize = 0;
  // How long each device's installation is followed (see UpgradeProgress).
  int32_t installLimitMilliseconds = kInstallLimitDefaultMilliseconds;
};

// Upgrades every row, at most `parallel` at once (0 or less: the default of
// 8).  onFinished reports each device as it ends (index into rows).  Returns
// the number of devices whose installation succeeded.
int FleetUpgrade(const FleetUpgradeJob& job, std::vector<FleetUpgradeRow>* rows, int parallel,
                 const FleetFinished& onFinished, const FleetCancel* cancel);

// Cancels a run from any thread: no further device starts, and the uploads
// under way send no further chunk (their devices report the chunk in
// progress first).  An image that is already complete is followed to its
// outcome.
void FleetUpgradeStop(FleetCancel* cancel, std::vector<FleetUpgradeRow>* rows);

bool FleetUpgradeSucceeded(const FleetUpgradeRow& row);
// The outcome in the operator's words: the upgrade dialogs' texts where they
// have one, else a plain description ("not started", "stopped ...").
std::string FleetUpgradeOutcome(const FleetUpgradeRow& row);
// The same for a state an upload procedure ended with.
std::string UpgradeOutcomeWords(int state);

}  // namespace zentrel
