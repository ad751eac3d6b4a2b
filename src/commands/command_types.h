// Records shared by the command operations and their callers.
#pragma once

#include <cstdint>

namespace zentrel {

struct IpSetup {
  uint8_t address[4];
  uint8_t netmask[4];
  uint8_t gateway[4];
};
static_assert(sizeof(IpSetup) == 12);

// Results an operation adds to those of the exchange: a status byte that says
// failure, and an answer payload shorter than what the operation reads (the
// output is then left as it was).
inline constexpr int kResultStatusFailed = -1;
inline constexpr int kResultShortAnswer = -5;

struct DataBlockSet {
  uint8_t leading[4];
  uint8_t firstBlock[128];
  int32_t furtherBlockCount;
  uint8_t furtherBlocks[4][128];
};

}  // namespace zentrel
