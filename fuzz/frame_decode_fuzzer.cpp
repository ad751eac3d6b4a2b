// Feeds arbitrary bytes, cut into arbitrary pieces, to the frame decoder on
// both channels.  Input: a flag byte (bit 0 repairs the sums, bit 1 selects
// the TCP channel, bit 2 passes a stale elapsed figure now and then), a byte
// of piece-size seed, then the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "link/frame_codec.h"
#include "link/link_utils.h"

using namespace zentrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  uint8_t pieceSeed = data[1];
  std::vector<uint8_t> stream(data + 2, data + size);
  if (flags & 1) fuzz::RepairFrameSums(stream);
  const int channel = (flags & 2) ? kTcpChannel : kUdpChannel;

  DecoderInit(5000);
  size_t offset = 0;
  int round = 0;
  while (offset < stream.size()) {
    size_t piece = 1 + (pieceSeed % 97);
    pieceSeed = static_cast<uint8_t>(pieceSeed * 31 + 7);
    if (piece > stream.size() - offset) piece = stream.size() - offset;
    fuzz::ExactCopy copy(stream.data() + offset, piece);
    const int elapsed = ((flags & 4) && (++round % 5 == 0)) ? 5000 : 0;
    size_t used = 0;
    while (used < copy.size) {
      CommandSet result{};
      int consumed = -1;
      const int remaining = static_cast<int>(copy.size - used);
      const int done =
          CommandDecode(channel, copy.bytes + used, remaining, elapsed, &result, &consumed);
      if (consumed < 0 || consumed > remaining) __builtin_trap();
      if (done == 1) {
        if (result.status == 0 && (result.data == nullptr || result.length < 0)) __builtin_trap();
        if (result.status != 0 && result.data != nullptr) __builtin_trap();
        if (result.data) {
          // The block is the data plus its checksum byte: touch all of it.
          volatile uint8_t sink = 0;
          for (int i = 0; i <= result.length; ++i) sink = sink + result.data[i];
          MemFree(result.data);
        }
      }
      if (consumed == 0 && done == 0) break;
      used += static_cast<size_t>(consumed);
      if (done == 0) break;
    }
    offset += piece;
  }
  DecoderReset(kTcpChannel);
  DecoderReset(kUdpChannel);
  return 0;
}
