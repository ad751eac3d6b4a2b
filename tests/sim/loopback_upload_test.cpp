// Firmware uploads by the host's procedure into simulated devices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/sim_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Sends made-up firmware images to simulated devices and compares what the device received, chunk
// by chunk and as a whole, with what was sent. Image builds the bytes, Fault makes a device refuse
// or fail, and the upload call reports through an UpgradeProgress. The call's own return value
// does not tell whether the firmware was installed: a refused upload returns 0 too, so the tests
// look at the progress state.
Bytes Image(size_t size) {
  Bytes image(size);
  // The term i * 7 alone repeats every 256 bytes, which would make full chunks of 8192 identical.
  // The added i / 251 shifts them: the bytes at 0, 8192 and 16384 are 0, 32 and 65, so swapped or
  // repeated chunks show up in the comparison.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return image;
}

class LoopbackUpload : public SimFixture {
 protected:
  // A plain function pointer, so the lambdas passed in cannot capture anything.
  void Fault(int index, void (*set)(sim::Faults&)) {
    sim::Faults faults;
    set(faults);
    sim().SetFaults(index, faults);
  }
  // The refusal test uses this one object for three uploads in a row, so each upload has to
  // replace the state left by the last.
  UpgradeProgress progress;
};

TEST_F(LoopbackUpload, TransmitterFirmwareArrivesWholeAndIsInstalled) {
  const Bytes image = Image(20000);
  EXPECT_EQ(TxFirmwareUpload(TxIp(), kFirmwareTransmitter, image.data(),
                             static_cast<int32_t>(image.size()), &progress),
            0);
  EXPECT_EQ(progress.state.load(), kStateSucceeded);
  // The position is the start of the last chunk, 2 * 8192, not the 20000 bytes sent.
  EXPECT_EQ(progress.position.load(), 16384);
  EXPECT_EQ(sim().ReceivedImage(TxIndex()), image);
  const auto chunks = sim().ReceivedChunks(TxIndex());
  ASSERT_EQ(chunks.size(), 3u);
  // 20000 bytes make two full chunks and a rest: 20000 - 2 * 8192 = 3616.
  const uint32_t positions[] = {0, 8192, 16384};
  const uint32_t lengths[] = {8192, 8192, 3616};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].type, kFirmwareTransmitter);
    EXPECT_EQ(chunks[i].size, 20000u);
    EXPECT_EQ(chunks[i].position, positions[i]);
    EXPECT_EQ(chunks[i].length, lengths[i]);
  }
  EXPECT_GE(sim().StatusQueries(TxIndex()), 1);
  uint8_t expected[32];
  // The simulated version text is derived from the firmware type and the image, so a match shows
  // that this very image was installed.
  sim::FirmwareVersionAfterInstall(kFirmwareTransmitter, image, expected);
  const sim::DeviceState state = sim().State(TxIndex());
  EXPECT_EQ(std::memcmp(state.txFirmwareVersion, expected, 32), 0);
  // Installing transmitter firmware must leave the encoder's version as it was.
  EXPECT_STREQ(reinterpret_cast<const char*>(state.encoderFirmwareVersion), "ENC 1.7.0");
}

TEST_F(LoopbackUpload, ReceiverFirmwareOfOneByteMoreThanAChunk) {
  // 8193 is 8192 + 1, so the second chunk carries a single byte.
  const Bytes image = Image(8193);
  EXPECT_EQ(RxFirmwareUpload(RxIp(), image.data(), static_cast<int32_t>(image.size()), &progress),
            0);
  EXPECT_EQ(progress.state.load(), kStateSucceeded);
  EXPECT_EQ(sim().ReceivedImage(RxIndex()), image);
  EXPECT_EQ(sim().ReceivedChunks(RxIndex()).size(), 2u);
  uint8_t expected[32];
  sim::FirmwareVersionAfterInstall(kFirmwareReceiver, image, expected);
  EXPECT_EQ(std::memcmp(sim().State(RxIndex()).rxFirmwareVersion, expected, 32), 0);
}

TEST_F(LoopbackUpload, RefusalsEndTheUploadWithoutStatusQueries) {
  struct Case {
    const char* name;
    uint8_t type;
    void (*set)(sim::Faults&);
    int state;
    // Chunks the device has recorded by the end, the refused one included.
    size_t chunks;
  };
  const Case cases[] = {
      {"receiver firmware to a transmitter", kFirmwareReceiver, [](sim::Faults&) {}, kStateBadType,
       1},
      {"third chunk refused", kFirmwareEncoder,
       [](sim::Faults& f) {
         // Counted from zero: chunks 0 and 1 are accepted and the third is refused. The 30000
         // bytes would need four, so a count of 3 shows that the host stopped there.
         f.refuseChunk = 2;
         f.refuseCode = kStateBadPosition;
       },
       kStateBadPosition, 3},
      {"no memory for the image", kFirmwareTransmitter,
       [](sim::Faults& f) { f.allocationFailure = true; }, kStateDeviceNoMemory, 1},
  };
  const Bytes image = Image(30000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fault(TxIndex(), c.set);
    // Compared as a difference because this counter is not reset here. The chunk list, in
    // contrast, must start anew with each upload, or the counts 1, 3 and 1 would add up.
    const int before = sim().StatusQueries(TxIndex());
    EXPECT_EQ(TxFirmwareUpload(TxIp(), c.type, image.data(), static_cast<int32_t>(image.size()),
                               &progress),
              0);
    EXPECT_EQ(progress.state.load(), c.state);
    EXPECT_EQ(sim().ReceivedChunks(TxIndex()).size(), c.chunks);
    EXPECT_EQ(sim().StatusQueries(TxIndex()), before);
  }
}

TEST_F(LoopbackUpload, FailedInstallationAndEmptyImageReportFailure) {
  Fault(TxIndex(), [](sim::Faults& f) { f.failInstall = 1; });
  const Bytes image = Image(100);
  TxFirmwareUpload(TxIp(), kFirmwareEncoder, image.data(), 100, &progress);
  EXPECT_EQ(progress.state.load(), kStateFailed);
  // A failed installation leaves the old version in place.
  EXPECT_STREQ(reinterpret_cast<const char*>(sim().State(TxIndex()).encoderFirmwareVersion),
               "ENC 1.7.0");

  // Nothing to install: the device says so instead of installing for ever.
  UpgradeProgress empty;
  EXPECT_EQ(RxFirmwareUpload(RxIp(), nullptr, 0, &empty), 0);
  // This upload has a progress object of its own, so the failure cannot be left over from the
  // first one.
  EXPECT_EQ(empty.state.load(), kStateFailed);
  EXPECT_TRUE(sim().ReceivedChunks(RxIndex()).empty());
}

}  // namespace
}  // namespace zentrel::test
