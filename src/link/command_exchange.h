// One request/response transaction with a device over TCP.
#pragma once

#include <cstdint>

#include "link/frame_codec.h"

namespace zentrel {

// Results of the exchange.
inline constexpr int kResultOk = 0;
inline constexpr int kResultNoAnswer = -1;
inline constexpr int kResultRefused = -2;
inline constexpr int kResultDamaged = -3;
inline constexpr int kResultOtherCode = -4;  // internal: read again

// Frames of other codes discarded before a transaction gives up, and the
// time after which it stops reading for its answer.  A peer that keeps
// sending foreign frames would otherwise hold the DataIo lock for ever.
inline constexpr int kMaxForeignFrames = 16;
inline constexpr int kMaxTransactionMilliseconds = 20000;

// Both families share one routine: the device kind plays no part in a
// transaction.
int RxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode);
int TxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode);

// Fills answer from the first frame that completes on the TCP listener from
// the given device, or sets its code to 0xFFFD when none completes.
void ResponseRead(CommandSet* answer, const uint8_t* deviceIp);
int ResponseCheck(const CommandSet* answer, uint32_t expectedCode);

}  // namespace zentrel
