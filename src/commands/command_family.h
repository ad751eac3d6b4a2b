// Internal to the command operations: one implementation serves both device
// families, each bound to the exchange of its kind.
#pragma once

#include <cstdint>

#include "commands/command_types.h"
#include "link/command_exchange.h"
#include "link/frame_codec.h"
#include "link/link_cause.h"
#include "link/link_utils.h"

namespace zentrel::commands {

using ExchangeFunction = int (*)(const uint8_t* deviceIp, const CommandSet* request,
                                 CommandSet* answer, uint32_t expectedCode);

struct CommandFamily {
  ExchangeFunction exchange;
};

inline constexpr CommandFamily kRxFamily{&RxCommandExchange};
inline constexpr CommandFamily kTxFamily{&TxCommandExchange};

// The payload of an answer, with the length checks every read makes before
// it touches a byte.
struct Answer {
  const uint8_t* data;
  int32_t length;

  bool Holds(int32_t count) const { return data != nullptr && length >= count; }
  uint8_t Byte(int32_t index) const { return data[index]; }
  uint32_t BigEndian16(int32_t index) const {
    return static_cast<uint32_t>(data[index]) << 8 | data[index + 1];
  }
  uint32_t BigEndian32(int32_t index) const {
    return static_cast<uint32_t>(data[index]) << 24 | static_cast<uint32_t>(data[index + 1]) << 16 |
           static_cast<uint32_t>(data[index + 2]) << 8 | data[index + 3];
  }
};

// One transaction: request `code` with the payload, expecting code + 1.  On
// success the answer goes to `read` (a callable taking an Answer and giving
// 0 or a negative result), which stores outputs only when it returns 0.  The
// answer's payload is freed on every path.
template <typename Reader>
int Transact(const CommandFamily& family, const uint8_t* deviceIp, uint32_t code,
             const uint8_t* payload, int32_t length, Reader&& read) {
  CommandSet tRecvCommandSet{};
  // The exchange only reads the request payload; the record's field is not
  // const because the decoder fills records of the same type.
  CommandSet tCommandSet{code, const_cast<uint8_t*>(payload), length, 0};
  int result = family.exchange(deviceIp, &tCommandSet, &tRecvCommandSet, code + 1);
  if (result == kResultOk) {
    result = read(Answer{tRecvCommandSet.data, tRecvCommandSet.length});
    // kResultStatusFailed is -1 like kResultNoAnswer: the cause beside it
    // tells the caller that the device did answer.
    NoteLinkCause(result == kResultStatusFailed ? LinkCause::DeviceReported : LinkCause::None);
  }
  if (tRecvCommandSet.data != nullptr) MemFree(tRecvCommandSet.data);
  return result;
}

// A write or an action: the answer's payload is not read.
inline int TransactWrite(const CommandFamily& family, const uint8_t* deviceIp, uint32_t code,
                         const uint8_t* payload, int32_t length) {
  return Transact(family, deviceIp, code, payload, length, [](Answer) { return kResultOk; });
}

// A read that carries no value sends the single byte 0.
template <typename Reader>
int TransactRead(const CommandFamily& family, const uint8_t* deviceIp, uint32_t code,
                 Reader&& read) {
  const uint8_t value = 0;
  return Transact(family, deviceIp, code, &value, 1, static_cast<Reader&&>(read));
}

// A read of one unsigned byte at `position`, stored as an integer.
inline int ReadByteAt(const CommandFamily& family, const uint8_t* deviceIp, uint32_t code,
                      int32_t position, int* output) {
  return TransactRead(family, deviceIp, code, [&](Answer answer) {
    if (!answer.Holds(position + 1)) return kResultShortAnswer;
    *output = answer.Byte(position);
    return kResultOk;
  });
}

// A read of `count` bytes copied unchanged from `position`.
inline int ReadBytesAt(const CommandFamily& family, const uint8_t* deviceIp, uint32_t code,
                       int32_t position, int32_t count, uint8_t* output) {
  return TransactRead(family, deviceIp, code, [&](Answer answer) {
    if (!answer.Holds(position + count)) return kResultShortAnswer;
    MemCopy(output, answer.data + position, static_cast<size_t>(count));
    return kResultOk;
  });
}

}  // namespace zentrel::commands
