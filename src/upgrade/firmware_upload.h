// Chunked firmware upload and installation status polling.
#pragma once

#include <atomic>
#include <cstdint>

namespace zentrel {

inline constexpr int kChunkSize = 8192;
inline constexpr int kChunkHeaderSize = 13;
inline constexpr int kUploadWorkBufferSize = 9000;

inline constexpr uint8_t kFirmwareReceiver = 0;
inline constexpr uint8_t kFirmwareTransmitter = 1;
inline constexpr uint8_t kFirmwareEncoder = 2;

// Values of UpgradeProgress::state.
inline constexpr int kStateUploading = 0;
inline constexpr int kStateInstalling = 1;
inline constexpr int kStateSucceeded = 2;
inline constexpr int kStateFailed = 3;
inline constexpr int kStateUploadFailed = 238;
inline constexpr int kStateNoStatus = 239;
inline constexpr int kStateBadType = 240;
inline constexpr int kStateBadSize = 241;
inline constexpr int kStateBadPosition = 242;
inline constexpr int kStateBadWriteSize = 243;
inline constexpr int kStateDeviceNoMemory = 255;
// The procedure's own: the device went on answering without an outcome for
// longer than the install limit.  Outside the byte range of the device's
// codes, so that no verdict or status can be taken for it.
inline constexpr int kStateInstallTimedOut = 256;

// Longest time the status loop follows an installation, unless the caller
// sets another: far above any real installation, so that only a device
// stuck in "installing" reaches it.
inline constexpr int32_t kInstallLimitDefaultMilliseconds = 10 * 60 * 1000;

// Written by the procedure, read by a display thread without a lock.
struct UpgradeProgress {
  std::atomic<int32_t> position{0};
  std::atomic<int32_t> state{0};
  // Written by the caller: the upload sends no further chunk once it is set
  // and returns with state 0 (uploading): result 0 between chunks, the
  // failed exchange's result when it ends a wait for a restarting device
  // (see below).  An image that has been delivered in full is followed to
  // its outcome all the same, since the device installs it whether or not
  // anybody asks.
  std::atomic<bool> stop{false};
  // Written by the caller: nobody waits for the outcome any more (a dialog
  // closed while the device installs).  The status loop ends before its next
  // query, and a pause before a repeated chunk ends as with stop; a chunk on
  // the wire is always finished first.  state keeps what it last held.
  std::atomic<bool> stopWaiting{false};
  // Set by the caller before the procedure starts: how long the status loop
  // follows the installation before it ends with kStateInstallTimedOut.
  int32_t installLimitMilliseconds = kInstallLimitDefaultMilliseconds;
};

// Sends the image in chunks of 8192 bytes, each at most five times, then
// polls the installation status every 200 ms until the device reports 2 or 3,
// or until progress->installLimitMilliseconds have passed.  The outcome is in
// progress->state.
//
// Once the device has answered anything in this upload, a request that could
// not be delivered (the device closed its port while it restarts) counts
// against the budgets only once the answer window it stands for
// (kAnswerWindowMilliseconds) has passed; meanwhile it is tried again every
// second.  So five failed tries of a chunk, and five or ten failed status
// queries, take as long as when each waited for its answer: a device that
// restarts while it installs is waited for.  Before the first answer a
// failure counts at once, so that a wrong address is reported quickly.
// Returns the result of the last chunk exchange: 0 when it was delivered
// (whatever the status loop found), negative when the upload ended with 238.
// A work buffer that cannot be allocated ends the procedure at once, before
// anything is sent, with state 238 and kResultNoAnswer.
int RxFirmwareUpload(const uint8_t* deviceIp, const uint8_t* image, int32_t imageSize,
                     UpgradeProgress* progress);
// firmwareType: kFirmwareTransmitter or kFirmwareEncoder.
int TxFirmwareUpload(const uint8_t* deviceIp, uint8_t firmwareType, const uint8_t* image,
                     int32_t imageSize, UpgradeProgress* progress);
// Stores the reply's first byte (0 for a reply without data); on a failed
// exchange returns its result and leaves *status as it was.
int RxGetUpgradeStatus(const uint8_t* deviceIp, int* status);
int TxGetUpgradeStatus(const uint8_t* deviceIp, int* status);

// True for the states that have an outcome text.  A chunk refusal with a
// code outside the table also ends the procedure, but cannot be told from a
// status value by its number alone.
bool UpgradeStateIsFinal(int state);
// The operator's text for a final state ("Firmware Upgrade Is Success!", ...),
// or nullptr for a state that has none.
const char* UpgradeOutcomeText(int state);

}  // namespace zentrel
