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
// time after which a discarded frame ends it (the read window then running
// adds at most its own length).  A peer that keeps sending foreign frames
// would otherwise hold the DataIo lock for ever.
inline constexpr int kMaxForeignFrames = 16;
inline constexpr int kMaxTransactionMilliseconds = 20000;

// Both families share one routine: the device kind plays no part in a
// transaction.
int RxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode);
int TxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode);

// Seam for fuzzing the answer parsing of the command operations: while a
// hook is set, every transaction is handed to it instead of the network.
// Set it only while no transaction runs.
using CommandExchangeHook = int (*)(const uint8_t* deviceIp, const CommandSet* request,
                                    CommandSet* answer, uint32_t expectedCode);
void SetCommandExchangeHook(CommandExchangeHook hook);

// Fills answer from the first frame that completes on the TCP listener from
// the given device, or sets its code to 0xFFFD when none completes.
void ResponseRead(CommandSet* answer, const uint8_t* deviceIp);
int ResponseCheck(const CommandSet* answer, uint32_t expectedCode);

}  // namespace zentrel
