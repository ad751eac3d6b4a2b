// Transmitter-only operations (codes 257 to 272 mean other things on a
// receiver), bound to TxCommandExchange.  Results as for the common
// operations: a read stores its output only on 0, and fails with
// kResultShortAnswer, outputs untouched, when the answer payload is shorter
// than it reads (3 bytes for 265, 2 for 267, 3 for 269, 64 for 271,
// 6 + 128 x (1 + further blocks) for 259).
#pragma once

#include <cstdint>

#include "commands/command_types.h"

namespace zentrel {

inline constexpr uint32_t kCodeTxSetVideoBitrate = 257;
inline constexpr uint32_t kCodeTxGetDataBlocks = 259;
inline constexpr uint32_t kCodeTxSetStreamOutputPath = 261;
inline constexpr uint32_t kCodeTxSetDownscale = 263;
inline constexpr uint32_t kCodeTxGetVideoBitrate = 265;
inline constexpr uint32_t kCodeTxGetStreamOutputPath = 267;
inline constexpr uint32_t kCodeTxGetDownscale = 269;
inline constexpr uint32_t kCodeTxGetFirmwareVersions = 271;

// Resolution classes: 0 Full HD, 1 HD, 2 SD.
int TxSetVideoBitrate(const uint8_t* deviceIp, uint8_t resolutionClass, uint16_t kbps);
// kResultStatusFailed with the record untouched when the status byte is not
// 0; kResultStatusFailed with only the four leading bytes stored when the
// block count is 0.  At most 4 further blocks are stored.
int TxGetDataBlocks(const uint8_t* deviceIp, DataBlockSet* blocks);
int TxSetStreamOutputPath(const uint8_t* deviceIp, int path);
int TxSetDownscale(const uint8_t* deviceIp, uint8_t inputClass, uint8_t outputClass);
int TxGetVideoBitrate(const uint8_t* deviceIp, uint8_t resolutionClass, uint16_t* kbps);
int TxGetStreamOutputPath(const uint8_t* deviceIp, int* path);
int TxGetDownscale(const uint8_t* deviceIp, int* fullHdOutput, int* hdOutput);
// 64 bytes: the transmitter's version text, then the encoder's.
int TxGetFirmwareVersions(const uint8_t* deviceIp, uint8_t* versions);

}  // namespace zentrel
