/*
 * Judges from the bytes gathered so far whether they are a whole request, may still become one, or
 * never can. No state is kept between calls: the TCP reader passes its whole buffer again after
 * each read, while the discovery reader passes one datagram and accepts only Complete. Checks run
 * from front to back as soon as their bytes are there, and the request is filled in only after the
 * last has passed.
 */
#include "sim/request_parser.h"

#include <algorithm>
#include <cstring>

#include "link/frame_codec.h"
#include "link/transport.h"

namespace zentrel::sim {

ParseOutcome ParseRequest(const uint8_t* bytes, size_t count, ParsedRequest* request) {
  if (count == 0) return ParseOutcome::NeedMore;
  const size_t magicLength = static_cast<size_t>(kEnvelopeMagicLength);
  // Compares only what has arrived: "IPT" is a sound beginning and waits for more, while "GET" is
  // refused at once.
  if (std::memcmp(bytes, kEnvelopeMagic, std::min(count, magicLength)) != 0) {
    return ParseOutcome::Malformed;
  }
  const size_t frameStart = static_cast<size_t>(kEnvelopeHeadLength);
  if (count > frameStart && bytes[frameStart] != kFrameStart) return ParseOutcome::Malformed;
  const size_t headEnd = frameStart + 6;  // start byte, code, length, header sum
  if (count < headEnd) return ParseOutcome::NeedMore;

  const uint8_t* header = bytes + frameStart + 1;
  if (FrameChecksum(header, 4) != header[4]) return ParseOutcome::Malformed;
  // High byte first, and the count includes the closing checksum: 0x01 0x05 means 261, that is 260
  // data bytes and the sum. Hence 0 is impossible, and would make dataLength negative below.
  const size_t bodyLength = static_cast<size_t>(header[2]) * 256 + header[3];
  if (bodyLength == 0) return ParseOutcome::Malformed;
  const size_t total = headEnd + bodyLength;
  // Refused on the header alone, because the TCP reader gathers at most this many bytes and the
  // rest could never arrive.
  if (total > kMaxRequestBytes) return ParseOutcome::Malformed;
  if (count < total) return ParseOutcome::NeedMore;

  const uint8_t* body = bytes + headEnd;
  const int dataLength = static_cast<int>(bodyLength - 1);
  if (FrameChecksum(body, dataLength) != body[dataLength]) return ParseOutcome::Malformed;

  std::memcpy(request->replyAddress, bytes + magicLength, 4);
  // The port follows the 8 magic and 4 address bytes, high byte first: 0x23 0x29 is 9001.
  request->replyPort = static_cast<uint16_t>(bytes[12] << 8 | bytes[13]);
  request->code = static_cast<uint32_t>(header[0]) << 8 | header[1];
  request->payload.assign(body, body + dataLength);
  return ParseOutcome::Complete;
}

}  // namespace zentrel::sim
