#include "upgrade/firmware_upload.h"

#include <algorithm>
#include <chrono>

#include "commands/command_family.h"
#include "commands/common_commands.h"

namespace zentrel {

namespace {

using commands::Answer;
using commands::CommandFamily;

constexpr int kChunkAttempts = 5;
constexpr int kStatusFailureBudget = 5;
constexpr int kReceiverStatusBudgetAfterReply = 10;
constexpr int kTransmitterStatusBudgetAfterReply = 5;
constexpr int kStatusPauseMilliseconds = 200;

void PutBigEndian32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>((value >> 16) & 0xFF);
  bytes[2] = static_cast<uint8_t>((value >> 8) & 0xFF);
  bytes[3] = static_cast<uint8_t>(value & 0xFF);
}

int GetUpgradeStatus(const CommandFamily& family, const uint8_t* deviceIp, int* status) {
  return commands::TransactRead(family, deviceIp, kCodeUpgradeStatus, [&](Answer answer) {
    // A reply without data reads as 0, a status that ends nothing.
    *status = answer.Holds(1) ? answer.Byte(0) : 0;
    return kResultOk;
  });
}

using Clock = std::chrono::steady_clock;

constexpr int kRetryPauseMilliseconds = 1000;
constexpr int kPauseSliceMilliseconds = 50;

// Sleeps until `until`, in slices; false as soon as the caller's flag is set,
// the link closes or the thread's transactions are cancelled.
template <typename Stopped>
bool PauseUntil(Clock::time_point until, Stopped&& stopped) {
  for (;;) {
    if (stopped() || ExchangeCancelled()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return true;
    SleepMs(static_cast<int>(std::min<long long>(left, kPauseSliceMilliseconds)));
  }
}

// One try of a budget.  A request that could not be delivered fails within
// milliseconds, where the budgets were sized on a failure costing a whole
// answer window: once the device has answered in this upload, such a
// failure is tried again every second until its window (cut at `latest`)
// is over, and only then returned to be counted.  Refused or damaged
// answers, and silences that used their window, are returned at once.
template <typename Exchange, typename Stopped>
int TryWithinAnswerWindow(bool deviceAnswered, Clock::time_point latest, Exchange&& exchange,
                          Stopped&& stopped) {
  auto windowEnd = Clock::now() + std::chrono::milliseconds(kAnswerWindowMilliseconds);
  if (latest < windowEnd) windowEnd = latest;
  for (;;) {
    const int result = exchange();
    if (result != kResultNoAnswer || !deviceAnswered) return result;
    const auto next = Clock::now() + std::chrono::milliseconds(kRetryPauseMilliseconds);
    if (next >= windowEnd) {
      PauseUntil(windowEnd, stopped);
      return result;
    }
    if (!PauseUntil(next, stopped)) return result;
  }
}

// Sends one chunk, at most kChunkAttempts times.  Returns the last exchange's
// result; on success *verdict holds the device's verdict (0 accepted).
// *stopped is set when the caller stopped the upload between tries.
int SendChunk(const CommandFamily& family, const uint8_t* deviceIp, const uint8_t* chunk,
              int32_t chunkLength, bool* deviceAnswered, UpgradeProgress* progress, int* verdict,
              bool* stopped) {
  const auto stopRequested = [progress] {
    return progress->stop.load() || progress->stopWaiting.load();
  };
  int result = kResultNoAnswer;
  for (int attempt = 0; attempt < kChunkAttempts; ++attempt) {
    result = TryWithinAnswerWindow(
        *deviceAnswered, Clock::time_point::max(),
        [&] {
          return commands::Transact(family, deviceIp, kCodeFirmwareChunk, chunk, chunkLength,
                                    [&](Answer answer) {
                                      // A reply without data accepts the chunk.
                                      *verdict = answer.Holds(1) ? answer.Byte(0) : 0;
                                      return kResultOk;
                                    });
        },
        stopRequested);
    if (result != kResultNoAnswer) *deviceAnswered = true;
    if (result == kResultOk) break;
    if (stopRequested()) {
      *stopped = true;
      break;
    }
  }
  return result;
}

// Polls until the device reports 2 or 3, the failure budget runs out, the
// install limit passes or nobody waits any more.
void FollowInstallation(const CommandFamily& family, const uint8_t* deviceIp, int budgetAfterReply,
                        bool deviceAnswered, UpgradeProgress* progress) {
  const auto limit = Clock::now() + std::chrono::milliseconds(progress->installLimitMilliseconds);
  const auto stopRequested = [progress] { return progress->stopWaiting.load(); };
  int budget = kStatusFailureBudget;
  for (;;) {
    if (stopRequested()) return;
    if (Clock::now() >= limit) {
      progress->state = kStateInstallTimedOut;
      return;
    }
    int status = 0;
    const int result = TryWithinAnswerWindow(
        deviceAnswered, limit, [&] { return GetUpgradeStatus(family, deviceIp, &status); },
        stopRequested);
    if (result != kResultNoAnswer) deviceAnswered = true;
    if (result != kResultOk) {
      if (stopRequested()) return;
      if (--budget <= 0) {
        progress->state = kStateNoStatus;
        return;
      }
      continue;
    }
    progress->state = status;
    budget = budgetAfterReply;
    if (status == kStateSucceeded || status == kStateFailed) return;
    const auto pauseEnd = Clock::now() + std::chrono::milliseconds(kStatusPauseMilliseconds);
    PauseUntil(pauseEnd < limit ? pauseEnd : limit, stopRequested);
  }
}

int FirmwareUpload(const CommandFamily& family, int statusBudgetAfterReply, const uint8_t* deviceIp,
                   uint8_t firmwareType, const uint8_t* image, int32_t imageSize,
                   UpgradeProgress* progress) {
  auto* pBuffer = static_cast<uint8_t*>(MemAlloc(kUploadWorkBufferSize));
  if (pBuffer == nullptr) {
    // Nothing can be sent without the buffer; the dialog shows the upload as
    // failed rather than waiting on a device that was never asked.
    progress->state = kStateUploadFailed;
    return kResultNoAnswer;
  }
  pBuffer[0] = firmwareType;
  PutBigEndian32(pBuffer + 1, static_cast<uint32_t>(imageSize));

  int result = kResultOk;
  int32_t offset = 0;
  int32_t remaining = imageSize;
  bool deviceAnswered = false;
  bool stopped = false;
  while (remaining > 0) {
    if (progress->stop.load() || progress->stopWaiting.load()) {
      stopped = true;
      break;
    }
    const int32_t n = remaining < kChunkSize ? remaining : kChunkSize;
    PutBigEndian32(pBuffer + 5, static_cast<uint32_t>(offset));
    PutBigEndian32(pBuffer + 9, static_cast<uint32_t>(n));
    progress->state = kStateUploading;
    progress->position = offset;
    MemCopy(pBuffer + kChunkHeaderSize, image + offset, static_cast<size_t>(n));
    remaining -= n;
    offset += n;

    int verdict = 0;
    result = SendChunk(family, deviceIp, pBuffer, kChunkHeaderSize + n, &deviceAnswered, progress,
                       &verdict, &stopped);
    if (stopped && result != kResultOk) break;  // given up between tries: still uploading
    if (result != kResultOk || verdict != 0) {
      progress->state = result != kResultOk ? kStateUploadFailed : verdict;
      MemFree(pBuffer);
      return result;
    }
  }
  MemFree(pBuffer);
  if (stopped) return result;  // the device never had the whole image

  FollowInstallation(family, deviceIp, statusBudgetAfterReply, deviceAnswered, progress);
  return result;
}

}  // namespace

int RxFirmwareUpload(const uint8_t* deviceIp, const uint8_t* image, int32_t imageSize,
                     UpgradeProgress* progress) {
  return FirmwareUpload(commands::kRxFamily, kReceiverStatusBudgetAfterReply, deviceIp,
                        kFirmwareReceiver, image, imageSize, progress);
}

int TxFirmwareUpload(const uint8_t* deviceIp, uint8_t firmwareType, const uint8_t* image,
                     int32_t imageSize, UpgradeProgress* progress) {
  return FirmwareUpload(commands::kTxFamily, kTransmitterStatusBudgetAfterReply, deviceIp,
                        firmwareType, image, imageSize, progress);
}

int RxGetUpgradeStatus(const uint8_t* deviceIp, int* status) {
  return GetUpgradeStatus(commands::kRxFamily, deviceIp, status);
}

int TxGetUpgradeStatus(const uint8_t* deviceIp, int* status) {
  return GetUpgradeStatus(commands::kTxFamily, deviceIp, status);
}

const char* UpgradeOutcomeText(int state) {
  switch (state) {
    case kStateSucceeded:
      return "Firmware Upgrade Is Success!";
    case kStateFailed:
      return "Firmware Upgrade Is Failed!";
    case kStateUploadFailed:
      return "Firmware Upload Is Failed!";
    case kStateNoStatus:
      return "No Response From Target System!";
    case kStateBadType:
      return "Invalid Firmware Type!";
    case kStateBadSize:
      return "Invalid Firmware Size!";
    case kStateBadPosition:
      return "Wrong Upload Position!";
    case kStateBadWriteSize:
      return "Invalid Write Size!";
    case kStateDeviceNoMemory:
      return "Target Device Memory Allocation Is Failed!";
    case kStateInstallTimedOut:
      return "No outcome within the install time limit: the device may still be installing, "
             "do not switch it off";
    default:
      return nullptr;
  }
}

bool UpgradeStateIsFinal(int state) { return UpgradeOutcomeText(state) != nullptr; }

}  // namespace zentrel
