#include "upgrade/firmware_upload.h"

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

// Sends one chunk, at most kChunkAttempts times.  Returns the last exchange's
// result; on success *verdict holds the device's verdict (0 accepted).
int SendChunk(const CommandFamily& family, const uint8_t* deviceIp, const uint8_t* chunk,
              int32_t chunkLength, int* verdict) {
  int result = kResultNoAnswer;
  for (int attempt = 0; attempt < kChunkAttempts; ++attempt) {
    result = commands::Transact(family, deviceIp, kCodeFirmwareChunk, chunk, chunkLength,
                                [&](Answer answer) {
                                  // A reply without data accepts the chunk.
                                  *verdict = answer.Holds(1) ? answer.Byte(0) : 0;
                                  return kResultOk;
                                });
    if (result == kResultOk) break;
  }
  return result;
}

// Polls until the device reports 2 or 3, or the failure budget runs out.
void FollowInstallation(const CommandFamily& family, const uint8_t* deviceIp,
                        int budgetAfterReply, UpgradeProgress* progress) {
  int budget = kStatusFailureBudget;
  for (;;) {
    int status = 0;
    if (GetUpgradeStatus(family, deviceIp, &status) != kResultOk) {
      if (--budget <= 0) {
        progress->state = kStateNoStatus;
        return;
      }
      continue;
    }
    progress->state = status;
    budget = budgetAfterReply;
    if (status == kStateSucceeded || status == kStateFailed) return;
    SleepMs(kStatusPauseMilliseconds);
  }
}

int FirmwareUpload(const CommandFamily& family, int statusBudgetAfterReply,
                   const uint8_t* deviceIp, uint8_t firmwareType, const uint8_t* image,
                   int32_t imageSize, UpgradeProgress* progress) {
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
  while (remaining > 0) {
    if (progress->stop.load()) break;
    const int32_t n = remaining < kChunkSize ? remaining : kChunkSize;
    PutBigEndian32(pBuffer + 5, static_cast<uint32_t>(offset));
    PutBigEndian32(pBuffer + 9, static_cast<uint32_t>(n));
    progress->state = kStateUploading;
    progress->position = offset;
    MemCopy(pBuffer + kChunkHeaderSize, image + offset, static_cast<size_t>(n));
    remaining -= n;
    offset += n;

    int verdict = 0;
    result = SendChunk(family, deviceIp, pBuffer, kChunkHeaderSize + n, &verdict);
    if (result != kResultOk || verdict != 0) {
      progress->state = result != kResultOk ? kStateUploadFailed : verdict;
      MemFree(pBuffer);
      return result;
    }
  }
  MemFree(pBuffer);
  if (remaining > 0) return result;  // stopped: the device never had the whole image

  FollowInstallation(family, deviceIp, statusBudgetAfterReply, progress);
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
    case kStateSucceeded: return "Firmware Upgrade Is Success!";
    case kStateFailed: return "Firmware Upgrade Is Failed!";
    case kStateUploadFailed: return "Firmware Upload Is Failed!";
    case kStateNoStatus: return "No Response From Target System!";
    case kStateBadType: return "Invalid Firmware Type!";
    case kStateBadSize: return "Invalid Firmware Size!";
    case kStateBadPosition: return "Wrong Upload Position!";
    case kStateBadWriteSize: return "Invalid Write Size!";
    case kStateDeviceNoMemory: return "Target Device Memory Allocation Is Failed!";
    default: return nullptr;
  }
}

bool UpgradeStateIsFinal(int state) { return UpgradeOutcomeText(state) != nullptr; }

}  // namespace zentrel
