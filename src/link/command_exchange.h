// One request/response transaction with a device over TCP.
//
// Who waits for whom.  Every transaction claims its device's answer
// connections (the link hands each answer connection to the transaction
// waiting for its peer's address, transport.h) and decodes them with a
// decoder of its own, so no transaction can take another's answer.  The
// transactions of one device take turns in the order they were called.
// On top of that, what a thread's transactions hold depends on the thread:
//
// - By default a transaction holds the DataIo lock from encoding its request
//   until its answer is checked, as the desktop program's pages, status
//   monitors, workers and upgrade dialog expect: their transactions run one
//   at a time, and a caller holding DataIoLock() has the link to itself.
// - A thread inside a ConcurrentTransactionScope does not take DataIo: its
//   transactions run beside those of other such threads and beside the
//   DataIo-holding one, one device's still in turn.  This is how many
//   devices are read or written at once: run each device's operations (the
//   command operations, the firmware upload) on a worker thread that keeps a
//   scope for as long as it runs them.
//
// The bytes on the wire are the same either way.
#pragma once

#include <cstdint>
#include <functional>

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
// How long a transaction waits for its answer: nine silent reads of a second,
// each followed by a pause of 100 ms.  A failure that a caller's budget was
// sized on costs this much.
inline constexpr int kAnswerWindowMilliseconds = 9 * (1000 + 100);
inline constexpr int kMaxTransactionMilliseconds = 20000;

// Both families share one routine: the device kind plays no part in a
// transaction.
int RxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode);
int TxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode);

// While an object of this class lives, the transactions of the thread that
// made it run concurrently with other threads' transactions (see above).
// Scopes nest; the previous mode comes back when this one ends.
class ConcurrentTransactionScope {
 public:
  ConcurrentTransactionScope();
  ~ConcurrentTransactionScope();
  ConcurrentTransactionScope(const ConcurrentTransactionScope&) = delete;
  ConcurrentTransactionScope& operator=(const ConcurrentTransactionScope&) = delete;

 private:
  bool previous_;
};

// Seam for fuzzing the answer parsing of the command operations: while a
// hook is set, every transaction is handed to it instead of the network.
// Set it only while no transaction runs.
using CommandExchangeHook = int (*)(const uint8_t* deviceIp, const CommandSet* request,
                                    CommandSet* answer, uint32_t expectedCode);
void SetCommandExchangeHook(CommandExchangeHook hook);

// Lets the calling thread's transactions be abandoned: once `cancelled`
// returns true a transaction sends nothing more and stops waiting for its
// answer (result -1).  It is asked before the request goes out and between
// the answer window's reads of at most a second, so a transaction ends
// within about a second; a wait for the DataIo lock or for the device's
// turn behind another transaction is not cut short.  For workers whose work
// can be given up (a page's reads of a device that is no longer picked).
// An empty function clears it.
void SetExchangeCancelCheck(std::function<bool()> cancelled);
// True when the calling thread's transactions would be abandoned now (its
// cancel check says so, or the link is closing), for callers that pause
// between transactions.
bool ExchangeCancelled();

// Fills answer from the next frame that completes among the answers of the
// given device, or sets its code to 0xFFFD when none completes within the
// answer window.  Within a transaction a frame behind the first one on the
// same connection is the next call's; a frame never spans connections.
void ResponseRead(CommandSet* answer, const uint8_t* deviceIp);
int ResponseCheck(const CommandSet* answer, uint32_t expectedCode);

}  // namespace zentrel
