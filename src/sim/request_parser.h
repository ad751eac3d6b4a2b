// Reads one request as a device receives it: the envelope ("IPTV_CMD", the
// host's reply address and port) followed at once by one frame.  Anything
// else is malformed and dropped; nothing is read past the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrel::sim {

// A host never sends more than its send buffer holds.
inline constexpr size_t kMaxRequestBytes = 9000;

struct ParsedRequest {
  uint8_t replyAddress[4] = {};
  uint16_t replyPort = 0;
  uint32_t code = 0;
  std::vector<uint8_t> payload;
};

enum class ParseOutcome { NeedMore, Complete, Malformed };

// Complete fills request; bytes after the frame are ignored.  NeedMore means
// that the bytes so far are a sound beginning of a request.
ParseOutcome ParseRequest(const uint8_t* bytes, size_t count, ParsedRequest* request);

}  // namespace zentrel::sim
