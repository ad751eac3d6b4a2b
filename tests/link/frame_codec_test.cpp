#include <gtest/gtest.h>

#include <vector>

#include "link/frame_codec.h"
#include "link/link_utils.h"

namespace zentrel {
namespace {

std::vector<uint8_t> Encode(uint32_t code, std::vector<uint8_t> data) {
  CommandSet command{code, data.data(), static_cast<int32_t>(data.size()), 0};
  CommandStream stream{};
  EXPECT_EQ(CommandEncode(&command, &stream), 0);
  std::vector<uint8_t> bytes(stream.buffer, stream.buffer + stream.length);
  CommandStreamFree(&stream);
  return bytes;
}

TEST(FrameCodec, EncodesCode21WithOneZeroByte) {
  EXPECT_EQ(Encode(21, {0x00}), (std::vector<uint8_t>{0x74, 0x00, 0x15, 0x00, 0x02, 0x17, 0x00, 0x00}));
}

TEST(FrameCodec, DecodesCode22) {
  DecoderInit(5000);
  const uint8_t bytes[] = {0x74, 0x00, 0x16, 0x00, 0x03, 0x19, 0x00, 0x01, 0x01};
  CommandSet answer{};
  int consumed = -1;
  ASSERT_EQ(CommandDecode(kTcpChannel, bytes, 9, 0, &answer, &consumed), 1);
  EXPECT_EQ(answer.code, 22u);
  EXPECT_EQ(answer.length, 2);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(consumed, 9);
  EXPECT_EQ(answer.data[0], 0x00);
  EXPECT_EQ(answer.data[1], 0x01);
  EXPECT_EQ(answer.data[2], 0x01);
  MemFree(answer.data);
}

}  // namespace
}  // namespace zentrel
