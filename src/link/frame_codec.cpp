/*
 * Builds command frames and takes them apart again from a byte stream that may be cut anywhere.
 * Encoding yields one heap block, which CommandStreamFree releases. Decoding is a state machine
 * whose whole progress lives in a DecoderChannel, so a frame can arrive over several calls and
 * callers with separate channels do not disturb each other. The functions taking a channel flag
 * run the same code on two shared channels, which have no lock here and need DecoderInit first to
 * get a stale limit.
 */
#include "link/frame_codec.h"

#include <initializer_list>

#include "link/link_utils.h"

namespace zentrel {

namespace {
// The two decoder channels live for the whole run.
DecoderChannel tcpChannel{};
DecoderChannel udpChannel{};

DecoderChannel& Channel(int channel) { return channel ? tcpChannel : udpChannel; }
}  // namespace

uint8_t FrameChecksum(const uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

// The length field counts the data and its sum byte. Code 0x0102 without data becomes 74 01 02 00
// 01 04 00: length 1, header sum 1 + 2 + 0 + 1 = 4, data sum 0.
int CommandEncode(const CommandSet* command, CommandStream* stream) {
  const int n = command->length > 0 ? command->length : 0;
  const int total = n + kFrameOverhead;
  auto* block = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(total)));
  if (!block) return 1;
  block[0] = kFrameStart;
  block[1] = static_cast<uint8_t>((command->code >> 8) & 0xFF);
  block[2] = static_cast<uint8_t>(command->code & 0xFF);
  block[3] = static_cast<uint8_t>(((n + 1) >> 8) & 0xFF);
  block[4] = static_cast<uint8_t>((n + 1) & 0xFF);
  // The sum covers code and length but not the start byte, matching the decoder, which never
  // stores that byte.
  block[5] = FrameChecksum(block + 1, 4);
  MemCopy(block + 6, command->data, static_cast<size_t>(n));
  block[6 + n] = FrameChecksum(block + 6, n);
  stream->buffer = block;
  stream->length = total;
  return 0;
}

void CommandStreamFree(CommandStream* stream) {
  if (stream->buffer) MemFree(stream->buffer);
  stream->buffer = nullptr;
  stream->length = 0;
}

void DecoderReset(int channel) { ChannelReset(&Channel(channel)); }

// Frees a body still being collected but keeps staleLimit, so the channel can go straight on to
// the next frame.
void ChannelReset(DecoderChannel* channel) {
  DecoderChannel& c = *channel;
  c.state = HuntStart;
  c.headerCount = 0;
  if (c.body) {
    MemFree(c.body);
    c.body = nullptr;
  }
  c.bodyLength = 0;
  c.bodyCount = 0;
}

// Reads the body pointer before overwriting it, so the channel must be zero-initialised or already
// in use, never raw memory.
void ChannelInit(DecoderChannel* channel, int staleLimit) {
  // A re-initialisation must not leak a body left from an earlier run.
  if (channel->body) MemFree(channel->body);
  *channel = DecoderChannel{};
  ChannelReset(channel);
  channel->staleLimit = staleLimit;
}

bool ChannelInsideFrame(const DecoderChannel& channel) { return channel.state != HuntStart; }

void DecoderInit(int staleLimit) {
  for (int channel : {kTcpChannel, kUdpChannel}) ChannelInit(&Channel(channel), staleLimit);
}

const DecoderChannel& DecoderChannelState(int channel) { return Channel(channel); }

int CommandDecode(int channel, const uint8_t* bytes, int count, int elapsed, CommandSet* result,
                  int* consumed) {
  return ChannelDecode(&Channel(channel), bytes, count, elapsed, result, consumed);
}

// Stops at the first finished frame, good or failed, and leaves the bytes behind it unread; the
// caller passes those in again from *consumed onwards. A return of 0 means every byte was used.
int ChannelDecode(DecoderChannel* channel, const uint8_t* bytes, int count, int elapsed,
                  CommandSet* result, int* consumed) {
  DecoderChannel& c = *channel;
  // Bytes that come after too long a gap must not be joined to an old partial frame. With a limit
  // of 0 each call would start afresh.
  if (elapsed >= c.staleLimit) ChannelReset(channel);
  if (count < 0) count = 0;
  int used = 0;
  // Only the hunting and reading states stop for lack of bytes. The others need none, so a frame
  // whose last byte ends the buffer still completes in this call.
  for (;;) {
    const int remaining = count - used;
    switch (c.state) {
      case HuntStart:
        if (remaining == 0) goto stop;
        // Anything before a start byte is skipped without a report.
        if (bytes[used++] == kFrameStart) c.state = ReadHeader;
        break;
      case ReadHeader: {
        if (remaining == 0) goto stop;
        int take = 5 - c.headerCount;
        if (take > remaining) take = remaining;
        MemCopy(c.header + c.headerCount, bytes + used, static_cast<size_t>(take));
        c.headerCount += take;
        used += take;
        if (c.headerCount == 5) c.state = CheckHeader;
        break;
      }
      case CheckHeader:
        if (FrameChecksum(c.header, 4) == c.header[4]) {
          c.code = c.header[0] * 256 + c.header[1];
          c.bodyLength = c.header[2] * 256 + c.header[3];
          // Length bytes 00 05 mean four data bytes and their sum. Two bytes limit the block to
          // 65535.
          c.body = c.bodyLength ? static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(c.bodyLength)))
                                : nullptr;
          if (c.body) {
            c.bodyCount = 0;
            c.state = ReadBody;
          } else {
            result->status = kDecodeNoBody;
            c.state = FrameFailed;
          }
        } else {
          result->code = kCodeHeaderDamaged;
          result->status = kDecodeHeaderDamaged;
          c.state = FrameFailed;
        }
        break;
      case ReadBody: {
        if (remaining == 0) goto stop;
        int take = c.bodyLength - c.bodyCount;
        if (take > remaining) take = remaining;
        MemCopy(c.body + c.bodyCount, bytes + used, static_cast<size_t>(take));
        c.bodyCount += take;
        used += take;
        if (c.bodyCount == c.bodyLength) {
          // The last body byte is the sum of those before it; for a body of one byte that sum is
          // 0.
          if (FrameChecksum(c.body, c.bodyLength - 1) == c.body[c.bodyLength - 1]) {
            c.state = FrameReady;
          } else {
            result->status = kDecodeDataDamaged;
            c.state = FrameFailed;
          }
        }
        break;
      }
      case FrameReady:
        result->code = static_cast<uint32_t>(c.code);
        result->data = c.body;
        result->length = c.bodyLength - 1;
        result->status = kDecodeOk;
        // The block now belongs to the caller, who frees it with MemFree. Without this line
        // ChannelReset would free it under the result. A frame without data still hands over a
        // block, with length 0.
        c.body = nullptr;
        *consumed = used;
        ChannelReset(channel);
        return 1;
      case FrameFailed:
        result->data = nullptr;
        result->length = 0;
        *consumed = used;
        // Frees the damaged body, if any, and hunting resumes after the bytes already used.
        ChannelReset(channel);
        return 1;
      default:
        ChannelReset(channel);
        break;
    }
  }
stop:
  *consumed = used;
  return 0;
}

}  // namespace zentrel
