// Frame format: start byte 0x74, 16-bit code, 16-bit length (data + 1),
// header sum, data, data sum.  The encoder and the stream decoder with its
// two channels (TCP answers, UDP discovery replies).
#pragma once

#include <cstdint>

namespace zentrel {

inline constexpr uint8_t kFrameStart = 0x74;
inline constexpr int kFrameOverhead = 7;
inline constexpr uint32_t kCodeNoAnswer = 0xFFFD;
inline constexpr uint32_t kCodeRefused = 0xFFFE;
inline constexpr uint32_t kCodeHeaderDamaged = 0xFFFF;

// One command or answer.
struct CommandSet {
  uint32_t code;
  uint8_t* data;
  int32_t length;
  uint8_t status;
};

// Decode statuses written into a CommandSet.
enum DecodeStatus : uint8_t {
  kDecodeOk = 0,
  kDecodeNoBody = 1,         // length field 0, or no memory for the body
  kDecodeHeaderDamaged = 2,  // code set to 0xFFFF
  kDecodeDataDamaged = 3,
};

// One encoded frame in a heap block of exactly `length` bytes.
struct CommandStream {
  uint8_t* buffer;
  int length;
};

enum DecoderState : int {
  HuntStart = 0,
  ReadHeader = 1,
  CheckHeader = 2,
  ReadBody = 3,
  FrameReady = 4,
  FrameFailed = 5,
};

struct DecoderChannel {
  int state;
  uint8_t header[5];
  int headerCount;
  int code;
  uint8_t* body;
  int bodyLength;
  int bodyCount;
  int staleLimit;
};

// Channel flags: non-zero the TCP channel, 0 the UDP channel.
inline constexpr int kTcpChannel = 1;
inline constexpr int kUdpChannel = 0;

// The decoder works on a DecoderChannel value: each command transaction
// owns one, so that transactions with different devices decode at once.
// The two process-wide channels (selected by the channel flag) are two such
// values, for the functions that take a flag.  ChannelDecode returns what
// CommandDecode returns, on the given channel.
int ChannelDecode(DecoderChannel* channel, const uint8_t* bytes, int count, int elapsed,
                  CommandSet* result, int* consumed);
void ChannelReset(DecoderChannel* channel);
// Empties the channel (freeing a body it held) and sets its stale limit.
void ChannelInit(DecoderChannel* channel, int staleLimit);
// True while the channel holds part of a frame.
bool ChannelInsideFrame(const DecoderChannel& channel);

// 8-bit sum of the bytes, modulo 256.
uint8_t FrameChecksum(const uint8_t* bytes, int count);

// 0 on success, 1 when no memory could be had (the stream is left untouched).
int CommandEncode(const CommandSet* command, CommandStream* stream);
void CommandStreamFree(CommandStream* stream);

// Returns 1 when a frame ended within the bytes (see result->status), 0 when
// the bytes ran out first.  *consumed is set in both cases.
int CommandDecode(int channel, const uint8_t* bytes, int count, int elapsed, CommandSet* result,
                  int* consumed);
void DecoderReset(int channel);
void DecoderInit(int staleLimit);

// Read-only view of a channel, for tests.
const DecoderChannel& DecoderChannelState(int channel);

}  // namespace zentrel
