/*
 * Recomputes frame checksums in place and makes heap copies whose size matches the input piece.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>

#include "link/frame_codec.h"

namespace zentrel::fuzz {

void RepairFrameSums(std::vector<uint8_t>& bytes) {
  for (size_t start = 0; start + 6 <= bytes.size(); ++start) {
    if (bytes[start] != kFrameStart) continue;
    uint8_t* header = &bytes[start + 1];
    // The header sum is repaired even when the body is then skipped as empty or cut short.
    header[4] = FrameChecksum(header, 4);
    const size_t bodyLength = static_cast<size_t>(header[2]) * 256 + header[3];
    const size_t bodyStart = start + 6;
    if (bodyLength == 0 || bodyStart + bodyLength > bytes.size()) continue;
    bytes[bodyStart + bodyLength - 1] =
        FrameChecksum(&bytes[bodyStart], static_cast<int>(bodyLength - 1));
    // Lands on the body's last byte, so the loop's increment resumes just after the frame.
    start = bodyStart + bodyLength - 1;
  }
}

ExactCopy::ExactCopy(const uint8_t* data, size_t size)
    : bytes(static_cast<uint8_t*>(std::malloc(size ? size : 1))), size(size) {
  if (size) std::memcpy(bytes, data, size);
}

ExactCopy::~ExactCopy() { std::free(bytes); }

}  // namespace zentrel::fuzz
