// Every command operation's answer parsing with arbitrary answer payloads.
// Input: a byte choosing the operation, then the payload, handed to the
// operation in a block of exactly its size as the exchange would.  Outputs
// must stay untouched whenever an operation fails.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "upgrade/firmware_upload.h"

using namespace zentrel;

namespace {

// Borrowed from the current input and valid for one run only. For a one-byte input it points past
// the end, so it must not be read while fuzzSize is 0.
const uint8_t* fuzzPayload = nullptr;
size_t fuzzSize = 0;

// Answers with the code the caller expects and always returns 0, so any failure an operation
// reports comes from its own handling of the answer. An empty input leaves data null and length 0.
// The hook does not free the block it allocates; that is left to the side receiving the answer.
int FuzzExchange(const uint8_t*, const CommandSet* request, CommandSet* answer,
                 uint32_t expectedCode) {
  if (request->length < 1 || request->data == nullptr) __builtin_trap();
  *answer = CommandSet{};
  answer->code = expectedCode;
  if (fuzzSize > 0) {
    answer->data = static_cast<uint8_t*>(MemAlloc(fuzzSize));
    std::memcpy(answer->data, fuzzPayload, fuzzSize);
    answer->length = static_cast<int32_t>(fuzzSize);
  }
  return 0;
}

// Runs an operation on an output pre-filled with a canary and checks that a
// failed operation left it alone.
template <typename Output>
void Check(const std::function<int(Output*)>& operation) {
  // The output is filled, copied and compared as raw bytes, so Output must be a plain type without
  // constructors or owned memory.
  Output output;
  std::memset(&output, 0xA5, sizeof output);
  Output before = output;
  const int result = operation(&output);
  // Results follow one convention: 0 is success and a negative value is failure, so a positive one
  // stops the run.
  if (result > 0) __builtin_trap();
  if (result != 0 && std::memcmp(&output, &before, sizeof output) != 0) __builtin_trap();
}

// These wrappers give an array output a type of its own, so that Check fills and compares all its
// bytes and not just a pointer.
struct Bytes32 {
  uint8_t b[32];
};
struct Bytes64 {
  uint8_t b[64];
};
struct Bytes6 {
  uint8_t b[6];
};
struct Bytes4 {
  uint8_t b[4];
};
// Holds both outputs of one operation, so that a failure after only the first was written is still
// noticed.
struct TwoInts {
  int a, b;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzPayload = data + 1;
  fuzzSize = size - 1;
  SetCommandExchangeHook(&FuzzExchange);
  const uint8_t ip[4] = {127, 0, 1, 1};
  const bool tx = data[0] & 0x80;
  // The same byte gives the side and the operation. For example, 20 picks case 0 on the receiver
  // side, and 140 (0x8C, top bit set) picks case 0 on the transmitter side. Cases with a single
  // operation ignore the side.
  switch (data[0] % 20) {
    case 0:
      Check<int>([&](int* o) { return tx ? TxGetLanStatus(ip, o) : RxGetLanStatus(ip, o); });
      break;
    case 1:
      Check<int>(
          [&](int* o) { return tx ? TxGetVideoHdcpMode(ip, o) : RxGetVideoHdcpMode(ip, o); });
      break;
    case 2:
      Check<int>(
          [&](int* o) { return tx ? TxGetVideoLockMode(ip, o) : RxGetVideoLockMode(ip, o); });
      break;
    case 3:
      Check<uint16_t>([&](uint16_t* o) { return tx ? TxGetGroupId(ip, o) : RxGetGroupId(ip, o); });
      break;
    case 4:
      Check<int>([&](int* o) { return tx ? TxGetDhcp(ip, o) : RxGetDhcp(ip, o); });
      break;
    case 5:
      Check<int>([&](int* o) { return tx ? TxGetUartBaudrate(ip, o) : RxGetUartBaudrate(ip, o); });
      break;
    case 6:
      Check<IpSetup>([&](IpSetup* o) { return tx ? TxGetIpSetup(ip, o) : RxGetIpSetup(ip, o); });
      break;
    case 7:
      Check<Bytes6>(
          [&](Bytes6* o) { return tx ? TxGetMacAddress(ip, o->b) : RxGetMacAddress(ip, o->b); });
      break;
    case 8:
      Check<Bytes32>(
          [&](Bytes32* o) { return tx ? TxGetDeviceName(ip, o->b) : RxGetDeviceName(ip, o->b); });
      break;
    case 9:
      Check<int>([&](int* o) { return RxGetSettingByte(ip, o); });
      break;
    case 10:
      Check<int>([&](int* o) { return RxGetScreenMode(ip, o); });
      break;
    case 11:
      Check<Bytes4>([&](Bytes4* o) { return RxGetTxIp(ip, o->b); });
      break;
    case 12:
      Check<int>([&](int* o) { return RxGetOsdMode(ip, o); });
      break;
    case 13:
      Check<Bytes32>([&](Bytes32* o) { return RxGetFirmwareVersion(ip, o->b); });
      break;
    case 14: {
      // A block count of 0 stores the four leading bytes before it fails.
      DataBlockSet blocks;
      std::memset(&blocks, 0xA5, sizeof blocks);
      // Called without Check, which would stop on the bytes stored before a failure. The fill
      // still serves: a success that never set the count would leave 0xA5 bytes, which read as
      // negative or above 4.
      const int result = TxGetDataBlocks(ip, &blocks);
      if (result == 0 && (blocks.furtherBlockCount < 0 || blocks.furtherBlockCount > 4))
        __builtin_trap();
      break;
    }
    case 15:
      // Bytes reaching this case still cover all three remainders: 15 gives 0, 35 gives 2 and 55
      // gives 1.
      Check<uint16_t>([&](uint16_t* o) { return TxGetVideoBitrate(ip, data[0] % 3, o); });
      break;
    case 16:
      Check<int>([&](int* o) { return TxGetStreamOutputPath(ip, o); });
      break;
    case 17:
      Check<TwoInts>([&](TwoInts* o) { return TxGetDownscale(ip, &o->a, &o->b); });
      break;
    case 18:
      Check<Bytes64>([&](Bytes64* o) { return TxGetFirmwareVersions(ip, o->b); });
      break;
    case 19:
      Check<int>(
          [&](int* o) { return tx ? TxGetUpgradeStatus(ip, o) : RxGetUpgradeStatus(ip, o); });
      break;
  }
  // Removed before returning, because fuzzPayload points into an input that is valid only during
  // this call.
  SetCommandExchangeHook(nullptr);
  return 0;
}
