#include "link/command_exchange.h"

#include <chrono>

#include "link/link_utils.h"
#include "link/transport.h"

namespace zentrel {

namespace {

constexpr int kReadBufferSize = 1500;
constexpr int kReadTries = 10;  // the loop decrements first: 9 reads
constexpr int kPauseMilliseconds = 100;

CommandExchangeHook exchangeHook = nullptr;

void DropPayload(CommandSet* answer) {
  if (answer->data) MemFree(answer->data);
  answer->data = nullptr;
  answer->length = 0;
}

int CommandExchange(const uint8_t* deviceIp, const CommandSet* request, CommandSet* answer,
                    uint32_t expectedCode) {
  if (exchangeHook) return exchangeHook(deviceIp, request, answer, expectedCode);
  int result = kResultNoAnswer;
  *answer = CommandSet{};
  DataIoLock();
  CommandStream tOutCommandStream{};
  if (CommandEncode(request, &tOutCommandStream) == 0) {
    DataWrite(deviceIp, 1, tOutCommandStream.buffer, tOutCommandStream.length);
    CommandStreamFree(&tOutCommandStream);

    const auto started = std::chrono::steady_clock::now();
    int foreignFrames = 0;
    int r;
    for (;;) {
      ResponseRead(answer, deviceIp);
      r = ResponseCheck(answer, expectedCode);
      if (r != kResultOtherCode) break;
      DropPayload(answer);
      *answer = CommandSet{};
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (++foreignFrames >= kMaxForeignFrames || spent.count() >= kMaxTransactionMilliseconds) {
        r = kResultNoAnswer;
        break;
      }
    }
    if (r != kResultOk) {
      DropPayload(answer);
      LogPrintf("command result: %d\n", r);
    }
    result = r;
  }
  DataIoUnlock();
  return result;
}

}  // namespace

void SetCommandExchangeHook(CommandExchangeHook hook) { exchangeHook = hook; }

void ResponseRead(CommandSet* answer, const uint8_t* deviceIp) {
  uint8_t pReadBuffer[kReadBufferSize] = {};
  int tries = kReadTries;
  int emptyReads = 0;
  bool completed = false;
  for (;;) {
    if (--tries <= 0) break;
    const int n = DataReadFrom(1, pReadBuffer, kReadBufferSize, deviceIp);
    if (n > 0) {
      int consumed = 0;
      if (CommandDecode(kTcpChannel, pReadBuffer, n, emptyReads * 100, answer, &consumed) == 1) {
        completed = true;
        break;
      }
      emptyReads = 0;
    } else if (n < 0) {
      emptyReads = 0;
    } else {
      ++emptyReads;
    }
    SleepMs(kPauseMilliseconds);
  }
  if (!completed) answer->code = kCodeNoAnswer;
  DecoderReset(kTcpChannel);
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
