/*
 * Drives one upload per row through FleetRun and turns the row's phase and progress into a count
 * and into words. The phase tells where the row is in the run, the progress state how the upload
 * ended, and an outcome needs both.
 */
#include "devices/fleet_upgrade.h"

namespace zentrel {

int FleetUpgrade(const FleetUpgradeJob& job, std::vector<FleetUpgradeRow>* rows, int parallel,
                 const FleetFinished& onFinished, const FleetCancel* cancel) {
  // Settled here because FleetRun would turn 0 into its own default of 16, not 8.
  if (parallel <= 0) parallel = kFleetUpgradeDefaultParallel;
  const auto operation = [&](int index, const FleetCancel&) {
    FleetUpgradeRow& row = (*rows)[static_cast<size_t>(index)];
    row.phase = FleetUpgradePhase::Running;
    // The upload call has no parameter for this limit, so it must be in the progress before the
    // call.
    row.progress.installLimitMilliseconds = job.installLimitMilliseconds;
    const int result =
        job.transmitter ? TxFirmwareUpload(row.ip.data(), job.firmwareType, job.image,
                                           job.imageSize, &row.progress)
                        : RxFirmwareUpload(row.ip.data(), job.image, job.imageSize, &row.progress);
    row.phase = FleetUpgradePhase::Finished;
    return result;
  };
  const std::vector<FleetResult> results =
      FleetRun(static_cast<int>(rows->size()), parallel, operation, onFinished, cancel);
  int succeeded = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    // Until the run has returned, a row that a cancel kept from starting still reads as waiting.
    if (!results[i].started) (*rows)[i].phase = FleetUpgradePhase::NotStarted;
    if (FleetUpgradeSucceeded((*rows)[i])) ++succeeded;
  }
  return succeeded;
}

// Both signals are needed: the request keeps further devices from starting, but the operation
// ignores the FleetCancel it is handed, so an upload under way is told through its row's stop
// flag.
void FleetUpgradeStop(FleetCancel* cancel, std::vector<FleetUpgradeRow>* rows) {
  cancel->Request();
  for (FleetUpgradeRow& row : *rows) row.progress.stop = true;
}

bool FleetUpgradeSucceeded(const FleetUpgradeRow& row) {
  return row.phase.load() == FleetUpgradePhase::Finished &&
         row.progress.state.load() == kStateSucceeded;
}

std::string UpgradeOutcomeWords(int state) {
  if (const char* text = UpgradeOutcomeText(state)) return text;
  // The procedure has returned, so any other state is the device's own
  // verdict, except the two that mean it was still under way.
  if (state == kStateUploading || state == kStateInstalling) {
    return "Firmware upgrade stopped without an outcome (state " + std::to_string(state) + ")";
  }
  return "Firmware upgrade ended with device code " + std::to_string(state);
}

std::string FleetUpgradeOutcome(const FleetUpgradeRow& row) {
  switch (row.phase.load()) {
    case FleetUpgradePhase::Waiting:
      return "waiting";
    case FleetUpgradePhase::Running:
      return "running";
    case FleetUpgradePhase::NotStarted:
      return "not started (cancelled)";
    case FleetUpgradePhase::Finished:
      break;
  }
  // The stop flag alone does not mean the upload was cut short. If it is set while a device
  // installs and the state ends as kStateSucceeded, the row gets the words for success.
  if (row.progress.stop.load() && row.progress.state.load() == kStateUploading) {
    return "stopped after " + std::to_string(row.progress.position.load()) +
           " bytes (cancelled); the device keeps its old firmware";
  }
  return UpgradeOutcomeWords(row.progress.state.load());
}

}  // namespace zentrel
