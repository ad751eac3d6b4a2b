#include "link/command_exchange.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "link/link_cause.h"
#include "link/link_utils.h"
#include "link/transport.h"

namespace zentrel {

namespace {

constexpr int kReadBufferSize = 1500;
constexpr int kSilentReads = 9;
constexpr int kPauseMilliseconds = 100;
constexpr int kStaleLimit = 5000;

CommandExchangeHook exchangeHook = nullptr;

// The calling thread's reason to give up its transactions (see
// SetExchangeCancelCheck); empty on most threads.
thread_local std::function<bool()> cancelCheck;

bool Cancelled() { return cancelCheck && cancelCheck(); }

// Set on threads that run transactions beside others (see
// ConcurrentTransactionScope).
thread_local bool concurrentThread = false;

// One device's transactions take turns in the order they asked (a ticket
// per transaction), so that a write and its read-back, or the chunks of an
// upload, never overtake one another.  An entry lives while anyone holds or
// waits for a turn.
struct DeviceTurns {
  uint64_t nextTicket = 0;
  uint64_t serving = 0;
  int users = 0;
  std::condition_variable turnChanged;
};

std::mutex turnsLock;
std::unordered_map<uint32_t, DeviceTurns> turns;

uint32_t DeviceKey(const uint8_t* deviceIp) {
  return (static_cast<uint32_t>(deviceIp[0]) << 24) | (static_cast<uint32_t>(deviceIp[1]) << 16) |
         (static_cast<uint32_t>(deviceIp[2]) << 8) | deviceIp[3];
}

void DeviceTurnTake(uint32_t key) {
  std::unique_lock<std::mutex> guard(turnsLock);
  DeviceTurns& device = turns[key];
  ++device.users;
  const uint64_t ticket = device.nextTicket++;
  device.turnChanged.wait(guard, [&] { return device.serving == ticket; });
}

void DeviceTurnGive(uint32_t key) {
  std::lock_guard<std::mutex> guard(turnsLock);
  auto entry = turns.find(key);
  ++entry->second.serving;
  if (--entry->second.users == 0) {
    turns.erase(entry);
  } else {
    entry->second.turnChanged.notify_all();
  }
}

// What one transaction reads answers with: its claim on the device's answer
// connections, its own decoder, and the bytes of the connection in hand not
// yet decoded (a second frame behind the first is looked at too).
struct Transaction {
  explicit Transaction(const uint8_t* deviceIp) : claim(AnswerClaimOpen(deviceIp)) {
    ChannelInit(&decoder, kStaleLimit);
  }
  ~Transaction() {
    ChannelReset(&decoder);
    AnswerClaimClose(claim);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  AnswerClaim* claim;
  DecoderChannel decoder{};
  uint8_t pReadBuffer[kReadBufferSize] = {};
  int offset = 0;
  int count = 0;
  bool frameOnConnection = false;  // a frame completed on the connection in hand
  uint8_t device[4] = {0, 0, 0, 0};
};

// The transaction the calling thread is running, for ResponseRead.
thread_local Transaction* currentTransaction = nullptr;

void DropPayload(CommandSet* answer) {
  if (answer->data) MemFree(answer->data);
  answer->data = nullptr;
  answer->length = 0;
}

// Fills answer from the next frame of the transaction's answers.  The window
// is nine silent reads of a second, each followed by a pause, and a
// deadline of the same length: strangers cost it nothing, and a peer that
// trickles bytes cannot stretch it.
void ReadAnswer(Transaction& t, CommandSet* answer) {
  static_assert(kAnswerWindowMilliseconds == kSilentReads * (1000 + kPauseMilliseconds));
  const auto deadline = AnswerClock::now() + std::chrono::milliseconds(kAnswerWindowMilliseconds);
  int silentReads = 0;
  int emptyReads = 0;
  bool completed = false;
  for (;;) {
    if (t.offset < t.count) {
      int consumed = 0;
      const int done = ChannelDecode(&t.decoder, t.pReadBuffer + t.offset, t.count - t.offset,
                                     emptyReads * 100, answer, &consumed);
      t.offset += consumed;
      if (done == 1) {
        completed = true;
        t.frameOnConnection = true;
        break;
      }
      continue;
    }
    // The connection's frame is complete and nothing more waits on it: let
    // the device go (it waits for the close before it connects again).
    if (t.frameOnConnection && !ChannelInsideFrame(t.decoder) && AnswerConnectionDone(t.claim)) {
      t.frameOnConnection = false;
    }
    if (silentReads >= kSilentReads || AnswerClock::now() >= deadline || LinkClosing() ||
        Cancelled()) {
      break;
    }
    const int n = AnswerRead(t.claim, t.pReadBuffer, kReadBufferSize, deadline,
                             ChannelInsideFrame(t.decoder));
    if (n > 0) {
      t.offset = 0;
      t.count = n;
      emptyReads = 0;
    } else if (n == kAnswerConnectionEnded) {
      // A partial frame does not outlive its connection.
      ChannelReset(&t.decoder);
      t.frameOnConnection = false;
      emptyReads = 0;
    } else {
      ++silentReads;
      ++emptyReads;
      SleepMs(kPauseMilliseconds);
    }
  }
  if (!completed) {
    answer->code = kCodeNoAnswer;
    ChannelReset(&t.decoder);
  }
}

int CommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                    uint32_t expectedCode) {
  if (exchangeHook) return exchangeHook(deviceIp, request, answer, expectedCode);
  int result = kResultNoAnswer;
  *answer = CommandSet{};
  NoteLinkCause(LinkCause::NoAnswer);
  if (Cancelled()) return result;
  const bool holdsDataIo = !concurrentThread;
  if (holdsDataIo) DataIoLock();
  const uint32_t key = DeviceKey(deviceIp);
  DeviceTurnTake(key);
  {
    // Claimed before the request goes out, so that the quickest answer
    // finds its transaction.
    Transaction t(deviceIp);
    MemCopy(t.device, deviceIp, 4);
    CommandStream tOutCommandStream{};
    // Asked again: the wait for the link or the device's turn may have been
    // long enough for the work to be given up meanwhile.
    if (!Cancelled() && CommandEncode(request, &tOutCommandStream) == 0) {
      const int sent = DataWrite(deviceIp, 1, tOutCommandStream.buffer, tOutCommandStream.length);
      CommandStreamFree(&tOutCommandStream);
      // A request that did not go out has its cause noted by the transport.
      if (sent == 0) NoteLinkCause(LinkCause::NoAnswer);

      int r = kResultNoAnswer;
      // A request that never reached the device has no answer to wait for.
      if (sent == 0) {
        Transaction* outer = currentTransaction;
        currentTransaction = &t;
        const auto started = std::chrono::steady_clock::now();
        int foreignFrames = 0;
        for (;;) {
          ResponseRead(answer, deviceIp);
          r = ResponseCheck(answer, expectedCode);
          if (r != kResultOtherCode) break;
          DropPayload(answer);
          *answer = CommandSet{};
          const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started);
          if (++foreignFrames >= kMaxForeignFrames ||
              spent.count() >= kMaxTransactionMilliseconds || Cancelled()) {
            r = kResultNoAnswer;
            break;
          }
        }
        currentTransaction = outer;
      }
      if (r != kResultOk) {
        DropPayload(answer);
        LogPrintf("command result: %d\n", r);
      }
      result = r;
      if (r != kResultNoAnswer) NoteLinkCause(LinkCause::None);
    }
  }
  DeviceTurnGive(key);
  if (holdsDataIo) DataIoUnlock();
  return result;
}

}  // namespace

void SetCommandExchangeHook(CommandExchangeHook hook) { exchangeHook = hook; }

void SetExchangeCancelCheck(std::function<bool()> cancelled) { cancelCheck = std::move(cancelled); }

bool ExchangeCancelled() { return LinkClosing() || Cancelled(); }

ConcurrentTransactionScope::ConcurrentTransactionScope() : previous_(concurrentThread) {
  concurrentThread = true;
}

ConcurrentTransactionScope::~ConcurrentTransactionScope() { concurrentThread = previous_; }

void ResponseRead(CommandSet* answer, const uint8_t* deviceIp) {
  Transaction* t = currentTransaction;
  if (t != nullptr && MemCompare(t->device, deviceIp, 4) == 0) {
    ReadAnswer(*t, answer);
    return;
  }
  // Called on its own: a claim for this call only.
  Transaction own(deviceIp);
  MemCopy(own.device, deviceIp, 4);
  ReadAnswer(own, answer);
}

int ResponseCheck(const CommandSet* answer, uint32_t expectedCode) {
  if (answer->code == kCodeNoAnswer) return kResultNoAnswer;
  if (answer->code == kCodeRefused) return kResultRefused;
  if (answer->code == kCodeHeaderDamaged) return kResultDamaged;
  if (answer->code != expectedCode) return kResultOtherCode;
  return kResultOk;
}

int RxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode) {
  return CommandExchange(deviceIp, request, answer, expectedCode);
}

int TxCommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                      uint32_t expectedCode) {
  return CommandExchange(deviceIp, request, answer, expectedCode);
}

}  // namespace zentrel
