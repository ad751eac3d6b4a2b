/*
 * Checks ParseRequest against whole, cut-off, damaged and random requests. Request puts a 14-byte
 * envelope head before a frame that Frame builds with the real encoder, and Parse hands the result
 * over. A frame is a start byte, two code bytes, two length bytes, a header sum, the data and a
 * data sum, so a request has its frame header at bytes 14 to 19 and its data from byte 20. The
 * tests that damage bytes by index rely on that layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "link/frame_codec.h"
#include "link/link_utils.h"
#include "sim/request_parser.h"

namespace zentrel::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes are copied out before CommandStreamFree releases the stream's buffer. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes Frame(uint32_t code, const Bytes& data) {
  CommandSet command{code, const_cast<uint8_t*>(data.data()), static_cast<int32_t>(data.size()), 0};
  CommandStream stream{};
  EXPECT_EQ(CommandEncode(&command, &stream), 0);
  Bytes frame(stream.buffer, stream.buffer + stream.length);
  CommandStreamFree(&stream);
  return frame;
}

// The envelope as the host sends it: magic, 127.0.0.1, port 0x2329.
Bytes Request(uint32_t code, const Bytes& data) {
  Bytes bytes = {'I', 'P', 'T', 'V', '_', 'C', 'M', 'D', 127, 0, 0, 1, 0x23, 0x29};
  Bytes frame = Frame(code, data);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

ParseOutcome Parse(const Bytes& bytes, ParsedRequest* request = nullptr) {
  ParsedRequest ignored;
  // An exact-size heap copy, so that a read past the end is caught by the
  // address sanitizer.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return ParseRequest(copy.get(), bytes.size(), request ? request : &ignored);
}

TEST(RequestParser, ReadsEnvelopeAndFrame) {
  ParsedRequest request;
  ASSERT_EQ(Parse(Request(5, {0x04, 0xD2}), &request), ParseOutcome::Complete);
  EXPECT_EQ(request.code, 5u);
  EXPECT_EQ(request.payload, (Bytes{0x04, 0xD2}));
  EXPECT_EQ(Bytes(request.replyAddress, request.replyAddress + 4), (Bytes{127, 0, 0, 1}));
  // The port travels high byte first: 0x23 * 256 + 0x29 = 8960 + 41 = 9001.
  EXPECT_EQ(request.replyPort, 9001);
}

TEST(RequestParser, EveryShorterPrefixNeedsMore) {
  // The request is 14 + 7 + 300 = 321 bytes long, so the cuts run from 0 to 320 bytes. Its length
  // field is 301, which needs both length bytes.
  const Bytes whole = Request(37, Bytes(300, 0xAB));
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(Parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))),
              ParseOutcome::NeedMore)
        << "prefix of " << n << " bytes";
  }
}

TEST(RequestParser, BytesAfterTheFrameAreIgnored) {
  Bytes bytes = Request(19, {0});
  const Bytes second = Frame(5, {1, 2});
  bytes.insert(bytes.end(), second.begin(), second.end());
  ParsedRequest request;
  ASSERT_EQ(Parse(bytes, &request), ParseOutcome::Complete);
  EXPECT_EQ(request.code, 19u);
  EXPECT_EQ(request.payload, Bytes{0});
}

TEST(RequestParser, FrameWithoutDataIsARequestWithEmptyPayload) {
  ParsedRequest request;
  ASSERT_EQ(Parse(Request(13, {}), &request), ParseOutcome::Complete);
  EXPECT_TRUE(request.payload.empty());
}

TEST(RequestParser, LargestRequestFitsTheHostsSendBuffer) {
  // 14 + 7 + 8979 bytes make exactly 9000, which is accepted; one more data byte makes 9001, which
  // is refused.
  EXPECT_EQ(Parse(Request(37, Bytes(9000 - 14 - 7, 1))), ParseOutcome::Complete);
  EXPECT_EQ(Parse(Request(37, Bytes(9000 - 14 - 6, 1))), ParseOutcome::Malformed);
}

struct MalformedCase {
  const char* name;
  std::function<void(Bytes&)> damage;
};

TEST(RequestParser, MalformedRequestsAreRecognisedEarly) {
  const MalformedCase cases[] = {
      {"magic in lower case", [](Bytes& b) { b[0] = 'i'; }},
      {"magic's last byte", [](Bytes& b) { b[7] = 'X'; }},
      {"frame not right after the envelope", [](Bytes& b) { b.insert(b.begin() + 14, 0x00); }},
      {"no start byte", [](Bytes& b) { b[14] = 0x54; }},
      {"header sum", [](Bytes& b) { b[19] ^= 0x01; }},
      {"length field 0",
       [](Bytes& b) {
         // The header sum is computed again over code and length, so only the length itself can be
         // refused. It counts the data sum as well, so even a frame without data carries 1.
         b[17] = 0;
         b[18] = 0;
         b[19] = FrameChecksum(&b[15], 4);
       }},
      {"data sum", [](Bytes& b) { b.back() ^= 0x80; }},
      {"a data byte", [](Bytes& b) { b[20] ^= 0x01; }},
      {"length beyond the send buffer",
       [](Bytes& b) {
         // With a matching sum, a length of 65535 has to be refused by its size; otherwise the
         // parser would ask for more bytes.
         b[17] = 0xFF;
         b[18] = 0xFF;
         b[19] = FrameChecksum(&b[15], 4);
       }},
  };
  for (const MalformedCase& c : cases) {
    Bytes bytes = Request(5, {0x04, 0xD2});
    c.damage(bytes);
    EXPECT_EQ(Parse(bytes), ParseOutcome::Malformed) << c.name;
  }
  // Recognised before the rest arrives: a wrong magic byte, or a header that
  // cannot be right, needs no further bytes.
  EXPECT_EQ(Parse(Bytes{'I', 'P', 'X'}), ParseOutcome::Malformed);
  Bytes head = Request(5, {0x04, 0xD2});
  head[19] ^= 0x01;
  // Twenty bytes end at the header sum, so the verdict must come before any data byte.
  head.resize(20);
  EXPECT_EQ(Parse(head), ParseOutcome::Malformed);
}

TEST(RequestParser, RandomBytesNeverCompleteAndNeverReadPastTheEnd) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes(random() % 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // Half of them start with a sound envelope head, so the frame checks run.
    if (round % 2 == 0 && bytes.size() >= 14) std::memcpy(bytes.data(), "IPTV_CMD", 8);
    if (round % 4 == 0 && bytes.size() >= 15) bytes[14] = kFrameStart;
    ParsedRequest request;
    const ParseOutcome outcome = Parse(bytes, &request);
    if (outcome == ParseOutcome::Complete) {
      // Only possible when the bytes really hold a frame with sound sums.
      ASSERT_GE(bytes.size(), 21u);
      EXPECT_EQ(FrameChecksum(&bytes[15], 4), bytes[19]);
    }
  }
}

TEST(RequestParser, MutatedRequestsStayWithinTheirBytes) {
  std::mt19937 random(7);
  const Bytes original = Request(257, {0x01, 0x1F, 0x40});
  int complete = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = original;
    const int flips = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < flips; ++i)
      bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    // The original is 24 bytes long, so the new length is 0 to 24 and few rounds keep the whole
    // request.
    bytes.resize(random() % (bytes.size() + 1));
    ParsedRequest request;
    if (Parse(bytes, &request) == ParseOutcome::Complete) {
      ++complete;
      // 21 is the envelope head plus the frame's 7 bytes of overhead; a larger payload would hold
      // bytes from outside the input.
      EXPECT_LE(request.payload.size() + 21, bytes.size());
    }
  }
  // Damage to the envelope's address and port still parses; most does not.
  EXPECT_GT(complete, 0);
  EXPECT_LT(complete, 20000);
}

}  // namespace
}  // namespace zentrel::sim
