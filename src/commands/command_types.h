// Records shared by the command operations and their callers.
#pragma once

#include <cstdint>

namespace zentrel {

struct IpSetup {
  uint8_t address[4];
  uint8_t netmask[4];
  uint8_t gateway[4];

  friend bool operator==(const IpSetup&, const IpSetup&) = default;
};
static_assert(sizeof(IpSetup) == 12);

// Results an operation adds to those of the exchange (link/command_exchange.h):
// kResultStatusFailed for an answer whose status byte says failure (only
// where the operation judges that byte), and kResultShortAnswer for an answer
// payload shorter than the bytes the operation reads.  In both cases nothing
// past the payload's end is read and the outputs are left as they were.
inline constexpr int kResultStatusFailed = -1;
inline constexpr int kResultShortAnswer = -5;

// Texts on the wire (device name, version texts) are fixed fields of this
// size, zero-padded, with no terminating zero when full.
inline constexpr int kTextFieldBytes = 32;

// What TxGetDataBlocks reads: answer bytes 1 to 4, the block at byte 6, and
// up to four further blocks that follow it.
struct DataBlockSet {
  uint8_t leading[4];
  uint8_t firstBlock[128];
  int32_t furtherBlockCount;
  uint8_t furtherBlocks[4][128];
};

}  // namespace zentrel
