// Uploads into simulated devices: what arrives, chunk by chunk, and how the
// procedure rides out silent exchanges.  The cases with silences wait out the
// exchange's full read window (about ten seconds a failure) and are kept few.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/command_exchange.h"
#include "support/sim_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Image(size_t size) {
  Bytes image(size);
  // Not periodic in 256 or in the chunk size, so a misplaced chunk shows.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 31 + i / 509) & 0xFF);
  return image;
}

// Polls `done` every 10 ms for at most `milliseconds`.
template <typename Predicate>
bool WaitFor(Predicate done, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class SimUpload : public test::SimFixture {
 protected:
  void SetFaults(int index, const sim::Faults& faults) { sim().SetFaults(index, faults); }
  UpgradeProgress progress_;
};

struct ImageCase {
  const char* title;
  int32_t size;
  std::vector<uint32_t> positions;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.title; }

class SimUploadImage : public SimUpload, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(SimUploadImage, ArrivesByteForByteInOrderedChunks) {
  const ImageCase& c = GetParam();
  const Bytes image = Image(static_cast<size_t>(c.size));
  EXPECT_EQ(TxFirmwareUpload(TxIp(), kFirmwareTransmitter, image.data(), c.size, &progress_), 0);

  const auto chunks = sim().ReceivedChunks(TxIndex());
  ASSERT_EQ(chunks.size(), c.positions.size());
  for (size_t k = 0; k < chunks.size(); ++k) {
    const uint32_t expectedLength =
        std::min<uint32_t>(static_cast<uint32_t>(c.size) - c.positions[k], kChunkSize);
    EXPECT_EQ(chunks[k].type, kFirmwareTransmitter);
    EXPECT_EQ(chunks[k].size, static_cast<uint32_t>(c.size));
    EXPECT_EQ(chunks[k].position, c.positions[k]);
    EXPECT_EQ(chunks[k].length, expectedLength);
  }
  EXPECT_GE(sim().StatusQueries(TxIndex()), 1);
  if (c.size > 0) {
    EXPECT_EQ(sim().ReceivedImage(TxIndex()), image);
    EXPECT_EQ(progress_.position.load(), static_cast<int32_t>(c.positions.back()));
    EXPECT_EQ(progress_.state.load(), kStateSucceeded);
  } else {
    // Nothing to install: the simulated device reports a failed installation.
    EXPECT_EQ(progress_.position.load(), 0);
    EXPECT_EQ(progress_.state.load(), kStateFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SimUploadImage,
    ::testing::Values(ImageCase{"Empty", 0, {}}, ImageCase{"OneChunkExactly", 8192, {0}},
                      ImageCase{"OneByteOverAChunk", 8193, {0, 8192}},
                      ImageCase{"Twenty000", 20000, {0, 8192, 16384}},
                      ImageCase{"ThreeFullChunks", 3 * 8192, {0, 8192, 16384}}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.title; });

TEST_F(SimUpload, RefusalOnTheThirdChunkEndsWithoutFourthChunkOrStatusQuery) {
  sim::Faults faults;
  faults.refuseChunk = 2;
  faults.refuseCode = kStateBadPosition;
  SetFaults(RxIndex(), faults);
  const Bytes image = Image(5 * 8192);
  EXPECT_EQ(RxFirmwareUpload(RxIp(), image.data(), 5 * 8192, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateBadPosition);
  EXPECT_EQ(progress_.position.load(), 2 * 8192);
  const auto chunks = sim().ReceivedChunks(RxIndex());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].position, 2u * 8192);
  EXPECT_EQ(sim().StatusQueries(RxIndex()), 0);
}

TEST_F(SimUpload, StatusOfOneKeepsThePollingGoingUntilItChanges) {
  sim::Faults faults;
  faults.statusForever = 1;
  SetFaults(RxIndex(), faults);
  const Bytes image = Image(100);
  std::atomic<bool> returned{false};
  auto upload = std::async(std::launch::async, [&] {
    const int result = RxFirmwareUpload(RxIp(), image.data(), 100, &progress_);
    returned = true;
    return result;
  });
  // Well past both failure budgets' worth of queries.
  const bool polled = WaitFor([&] { return sim().StatusQueries(RxIndex()) >= 15; }, 15000);
  EXPECT_TRUE(polled);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(progress_.state.load(), kStateInstalling);

  // Let the installation finish so that the procedure ends by itself.
  SetFaults(RxIndex(), sim::Faults{});
  ASSERT_EQ(upload.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(upload.get(), 0);
  EXPECT_EQ(progress_.state.load(), kStateSucceeded);
}

// Slow: four silent attempts of about ten seconds each.
TEST_F(SimUpload, SlowFourUnansweredAttemptsThenTheChunkGoesThrough) {
  sim::Faults faults;
  faults.dropRequests = 4;
  SetFaults(TxIndex(), faults);
  const Bytes image = Image(8193);
  EXPECT_EQ(TxFirmwareUpload(TxIp(), kFirmwareEncoder, image.data(), 8193, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateSucceeded);
  EXPECT_EQ(sim().ReceivedImage(TxIndex()), image);
  const auto chunks = sim().ReceivedChunks(TxIndex());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].position, 0u);
  EXPECT_EQ(chunks[1].position, 8192u);
}

struct StatusBudgetCase {
  const char* title;
  bool receiver;
  int expectedState;
};

void PrintTo(const StatusBudgetCase& c, std::ostream* os) { *os << c.title; }

class SimUploadStatusBudget : public SimUpload,
                              public ::testing::WithParamInterface<StatusBudgetCase> {};

// Slow: five silent status queries after a reply of 1.  A receiver allows
// ten in a row by then and goes on to the outcome; a transmitter gives up.
TEST_P(SimUploadStatusBudget, SlowFiveSilentStatusQueriesAfterAReply) {
  const bool receiver = GetParam().receiver;
  const int index = receiver ? RxIndex() : TxIndex();
  sim::Faults faults;
  faults.statusForever = 1;
  SetFaults(index, faults);
  const Bytes image = Image(300);
  auto upload = std::async(std::launch::async, [&] {
    return receiver ? RxFirmwareUpload(RxIp(), image.data(), 300, &progress_)
                    : TxFirmwareUpload(TxIp(), kFirmwareTransmitter, image.data(), 300, &progress_);
  });
  // The procedure pauses 200 ms after the reply: time enough to silence the
  // device for the next five queries.
  ASSERT_TRUE(WaitFor([&] { return sim().StatusQueries(index) >= 1; }, 10000));
  faults.dropRequests = 5;
  SetFaults(index, faults);
  if (receiver) {
    // The sixth query is answered (still 1); then the installation may end.
    ASSERT_TRUE(WaitFor([&] { return sim().StatusQueries(index) >= 2; }, 90000));
    SetFaults(index, sim::Faults{});
  }
  ASSERT_EQ(upload.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  EXPECT_EQ(upload.get(), 0) << "every chunk was delivered";
  EXPECT_EQ(progress_.state.load(), GetParam().expectedState);
}

INSTANTIATE_TEST_SUITE_P(
    Families, SimUploadStatusBudget,
    ::testing::Values(StatusBudgetCase{"ReceiverGoesOn", true, kStateSucceeded},
                      StatusBudgetCase{"TransmitterGivesUp", false, kStateNoStatus}),
    [](const ::testing::TestParamInfo<StatusBudgetCase>& info) { return info.param.title; });

struct RestartCase {
  const char* title;
  bool receiver;
  int closeAfterChunk;        // -1: not while uploading
  int closeAfterStatusQuery;  // 0: not while installing
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.title; }

class SimUploadRestart : public SimUpload, public ::testing::WithParamInterface<RestartCase> {};

// The device closes its port for a few seconds, refusing every connection:
// each refusal fails within milliseconds, yet the upload waits as long as
// its budgets would have waited for silent exchanges, and completes.
TEST_P(SimUploadRestart, PortClosedForAFewSecondsAndTheUploadCompletes) {
  const RestartCase& c = GetParam();
  const int index = c.receiver ? RxIndex() : TxIndex();
  sim::Faults faults;
  faults.closePortAfterChunk = c.closeAfterChunk;
  faults.closePortAfterStatusQuery = c.closeAfterStatusQuery;
  faults.portClosedMs = 3000;
  SetFaults(index, faults);
  const Bytes image = Image(20000);
  const int result =
      c.receiver ? RxFirmwareUpload(RxIp(), image.data(), 20000, &progress_)
                 : TxFirmwareUpload(TxIp(), kFirmwareTransmitter, image.data(), 20000, &progress_);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(progress_.state.load(), kStateSucceeded);
  EXPECT_EQ(sim().ReceivedImage(index), image);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SimUploadRestart,
    ::testing::Values(RestartCase{"ReceiverBetweenChunksAndWhileInstalling", true, 0, 1},
                      RestartCase{"TransmitterBetweenChunks", false, 1, 0},
                      RestartCase{"TransmitterWhileInstalling", false, -1, 1}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.title; });

// The wait for a restarting device ends as soon as the upload is stopped:
// no further chunk, and the state says it was still uploading.
TEST_F(SimUpload, StopEndsTheWaitForARestartingDevice) {
  sim::Faults faults;
  faults.closePortAfterChunk = 0;
  faults.portClosedMs = 60000;
  SetFaults(TxIndex(), faults);
  const Bytes image = Image(20000);
  auto upload = std::async(std::launch::async, [&] {
    return TxFirmwareUpload(TxIp(), kFirmwareTransmitter, image.data(), 20000, &progress_);
  });
  ASSERT_TRUE(WaitFor([&] { return sim().ReceivedChunks(TxIndex()).size() == 1; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // into the retries
  ASSERT_EQ(upload.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "a refused chunk is waited for, not counted at once";
  progress_.stop = true;
  ASSERT_EQ(upload.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(upload.get(), 0);
  EXPECT_EQ(progress_.state.load(), kStateUploading);
  EXPECT_EQ(progress_.position.load(), 8192);
  EXPECT_EQ(sim().ReceivedChunks(TxIndex()).size(), 1u);
}

// Nothing listens at the address: the first contact fails at once, each of
// the five tries of the first chunk without waiting for an answer window.
TEST_F(SimUpload, NobodyAtTheAddressEndsWithUploadFailedAtOnce) {
  const uint8_t nobody[4] = {127, 0, 1, 200};
  const Bytes image = Image(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_LT(TxFirmwareUpload(nobody, kFirmwareTransmitter, image.data(), 300, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateUploadFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(kAnswerWindowMilliseconds));
}

// Slow (about fifty seconds): a transmitter that closes its port for good
// after a status reply of 1.  Its five failed queries end the upload with
// "no response", no sooner than five answer windows would have.
TEST_F(SimUpload, SlowPortClosedForGoodEndsWithNoResponseAfterTheBudgetsTime) {
  sim::Faults faults;
  faults.closePortAfterStatusQuery = 1;
  faults.portClosedMs = 10 * 60 * 1000;
  SetFaults(TxIndex(), faults);
  const Bytes image = Image(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(TxFirmwareUpload(TxIp(), kFirmwareTransmitter, image.data(), 300, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateNoStatus);
  EXPECT_EQ(sim().StatusQueries(TxIndex()), 1);
  // Four whole windows at least; the fifth may be cut by a slice.
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(4 * kAnswerWindowMilliseconds));
}

// A device that answers "installing" for ever: the install limit ends the
// wait, in words; closing the wait (stopWaiting) ends it at once.
TEST_F(SimUpload, InstallLimitEndsAnEndlessInstallation) {
  sim::Faults faults;
  faults.statusForever = 1;
  SetFaults(RxIndex(), faults);
  const Bytes image = Image(300);
  progress_.installLimitMilliseconds = 1500;
  EXPECT_EQ(RxFirmwareUpload(RxIp(), image.data(), 300, &progress_), 0);
  EXPECT_EQ(progress_.state.load(), kStateInstallTimedOut);
  EXPECT_GE(sim().StatusQueries(RxIndex()), 2);
  ASSERT_NE(UpgradeOutcomeText(kStateInstallTimedOut), nullptr);
  EXPECT_NE(std::string(UpgradeOutcomeText(kStateInstallTimedOut)).find("may still be installing"),
            std::string::npos);
}

TEST_F(SimUpload, StopWaitingEndsTheStatusLoopWithoutAChunkCut) {
  sim::Faults faults;
  faults.statusForever = 1;
  SetFaults(RxIndex(), faults);
  const Bytes image = Image(20000);
  auto upload = std::async(std::launch::async, [&] {
    return RxFirmwareUpload(RxIp(), image.data(), 20000, &progress_);
  });
  ASSERT_TRUE(WaitFor([&] { return sim().StatusQueries(RxIndex()) >= 2; }, 20000));
  progress_.stopWaiting = true;
  ASSERT_EQ(upload.wait_for(std::chrono::seconds(12)), std::future_status::ready);
  EXPECT_EQ(upload.get(), 0);
  EXPECT_EQ(progress_.state.load(), kStateInstalling);
  EXPECT_EQ(sim().ReceivedImage(RxIndex()), image);
  const int queries = sim().StatusQueries(RxIndex());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(sim().StatusQueries(RxIndex()), queries) << "no query after the procedure returned";
}

}  // namespace
}  // namespace zentrel
