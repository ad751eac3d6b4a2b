// Each switchable fault as the host's exchange sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "commands/common_commands.h"
#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "support/sim_fixture.h"

namespace zentrel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts one fault at a time on a simulated transmitter, reads its group ID and checks the result
// code and payload the host ends up with. The fixture stores a known group ID, Fault installs the
// misbehaviour, and ReadGroupId runs a single exchange and packs what came back into an Outcome.
// The fault has to be in place before the read. The request log of the simulation then tells
// whether the host asked once or more often.
struct Outcome {
  int result;
  bool hasData;
  Bytes data;
};

// One group ID read (19, answered by 20 with status, high, low).
Outcome ReadGroupId(const uint8_t* ip) {
  uint8_t zero = 0;
  CommandSet request{kCodeGetGroupId, &zero, 1, 0};
  CommandSet answer{};
  // Braced initializers are evaluated from left to right, so the exchange has filled the answer
  // before its data pointer is tested. Moving hasData ahead of result would test the pointer too
  // early.
  Outcome outcome{
      TxCommandExchange(ip, &request, &answer, kCodeGetGroupId + 1), answer.data != nullptr, {}};
  // The answer's buffer belongs to the caller: it is copied into the outcome first and then
  // released with MemFree.
  if (answer.data) {
    outcome.data.assign(answer.data, answer.data + answer.length);
    MemFree(answer.data);
  }
  return outcome;
}

class LoopbackFaults : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    // 0x04D2 is 1234. Its two bytes differ and neither is zero, so swapped or missing bytes show;
    // an undisturbed answer is 0, 0x04, 0xD2.
    sim().ModifyState(TxIndex(), [](sim::DeviceState& s) { s.groupId = 0x04D2; });
  }
  void Fault(const std::function<void(sim::Faults&)>& set) {
    // Starting from a fresh set means a new call replaces the earlier fault instead of adding to
    // it.
    sim::Faults faults;
    set(faults);
    sim().SetFaults(TxIndex(), faults);
  }
};

TEST_F(LoopbackFaults, QuickOutcomes) {
  struct Case {
    const char* name;
    std::function<void(sim::Faults&)> set;
    int result;
    // The payload expected from the exchange; empty means that no buffer may be handed out at all.
    Bytes data;
  };
  // The last row shows where lengths are checked. A shortPayload of 1 leaves just the status byte,
  // and the exchange still reports success with that one byte; noticing that the group ID is
  // missing is left to the operation that reads it.
  const Case cases[] = {
      {"none", [](sim::Faults&) {}, kResultOk, {0, 0x04, 0xD2}},
      {"delayed 300 ms", [](sim::Faults& f) { f.delayMs = 300; }, kResultOk, {0, 0x04, 0xD2}},
      {"split in two segments",
       [](sim::Faults& f) { f.splitSegments = true; },
       kResultOk,
       {0, 0x04, 0xD2}},
      {"foreign frame first",
       [](sim::Faults& f) { f.foreignFrameFirst = true; },
       kResultOk,
       {0, 0x04, 0xD2}},
      {"a few foreign frames first",
       [](sim::Faults& f) { f.floodForeignFrames = 5; },
       kResultOk,
       {0, 0x04, 0xD2}},
      {"answer code 0xFFFE", [](sim::Faults& f) { f.answerCode = 0xFFFE; }, kResultRefused, {}},
      {"answer code 0xFFFF", [](sim::Faults& f) { f.answerCode = 0xFFFF; }, kResultDamaged, {}},
      {"answer code 0xFFFD", [](sim::Faults& f) { f.answerCode = 0xFFFD; }, kResultNoAnswer, {}},
      {"header checksum", [](sim::Faults& f) { f.badHeaderChecksum = true; }, kResultDamaged, {}},
      {"short payload", [](sim::Faults& f) { f.shortPayload = 1; }, kResultOk, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fault(c.set);
    const Outcome outcome = ReadGroupId(TxIp());
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.data, c.data);
    // Checked apart from the bytes, because a null buffer and a buffer of length zero would both
    // give an empty vector.
    EXPECT_EQ(outcome.hasData, !c.data.empty());
  }
  // The operation itself refuses to read past a short answer.
  Fault([](sim::Faults& f) { f.shortPayload = 2; });
  // With two of the three bytes left the operation must fail, and the 7 shows that it leaves the
  // caller's variable alone when it does.
  uint16_t group = 7;
  EXPECT_EQ(TxGetGroupId(TxIp(), &group), kResultShortAnswer);
  EXPECT_EQ(group, 7);
}

TEST_F(LoopbackFaults, FloodOfForeignFramesEndsTheTransaction) {
  // The table above gets past 5 foreign frames; this is 4 more than the host's limit. The test
  // asks for a negative result without fixing which one.
  Fault([](sim::Faults& f) { f.floodForeignFrames = kMaxForeignFrames + 4; });
  const Outcome outcome = ReadGroupId(TxIp());
  EXPECT_LT(outcome.result, 0);
  EXPECT_FALSE(outcome.hasData);
}

TEST_F(LoopbackFaults, DroppedRequestGoesUnansweredOnce) {
  // The fault counts down: one request is dropped, the counter reaches 0 and the next request is
  // answered.
  Fault([](sim::Faults& f) { f.dropRequests = 1; });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadGroupId(TxIp()).result, kResultNoAnswer);
  const auto spent = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the host really waited for an answer, the upper one that the wait
  // ends.
  EXPECT_GT(spent, std::chrono::seconds(8));
  EXPECT_LT(spent, std::chrono::seconds(15));
  EXPECT_EQ(ReadGroupId(TxIp()).result, kResultOk);
  // Two reads, two requests: the host did not repeat the dropped one by itself.
  EXPECT_EQ(sim().Requests(TxIndex()).size(), 2u) << "the dropped request arrived too";
  EXPECT_EQ(sim().GetFaults(TxIndex()).dropRequests, 0);
}

// The host drops a frame cut by the end of its connection; the second half,
// on a connection of its own, is no frame either.
TEST_F(LoopbackFaults, AnswerSplitOverTwoConnectionsIsLost) {
  Fault([](sim::Faults& f) { f.splitAnswer = true; });
  const Outcome outcome = ReadGroupId(TxIp());
  // The same result as from a device that says nothing, with no half payload handed out.
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_FALSE(outcome.hasData);
}

TEST_F(LoopbackFaults, SilentDeviceNeverAnswers) {
  Fault([](sim::Faults& f) { f.silent = true; });
  const Outcome outcome = ReadGroupId(TxIp());
  EXPECT_EQ(outcome.result, kResultNoAnswer);
  EXPECT_FALSE(outcome.hasData);
  // Asserted because the next line indexes the list. A count of 1 also shows that the host does
  // not ask again after silence.
  ASSERT_EQ(sim().Requests(TxIndex()).size(), 1u);
  EXPECT_EQ(sim().Requests(TxIndex())[0].code, kCodeGetGroupId);
}

TEST_F(LoopbackFaults, DamagedPayloadIsDroppedAndNothingFollows) {
  // Unlike a bad header checksum, which the table above expects as kResultDamaged, a bad payload
  // checksum leaves the host waiting and ends as no answer.
  Fault([](sim::Faults& f) { f.badDataChecksum = true; });
  EXPECT_EQ(ReadGroupId(TxIp()).result, kResultNoAnswer);
}

TEST_F(LoopbackFaults, AnswerFromAnotherAddressIsNotTaken) {
  Fault([](sim::Faults& f) { f.answerFromOtherAddress = true; });
  // An answer counts by where it comes from, not just by its code: from another address, the
  // request stays unanswered.
  EXPECT_EQ(ReadGroupId(TxIp()).result, kResultNoAnswer);
}

// Refusals by request code: the codes listed are refused, every other
// request of the same device is answered.
TEST_F(LoopbackFaults, RefusedCodesOnlyAreRefused) {
  Fault([](sim::Faults& f) { f.refuseCodes = {kCodeGetGroupId, kCodeGetDhcp}; });
  EXPECT_EQ(ReadGroupId(TxIp()).result, kResultRefused);
  int dhcp = -1;
  EXPECT_EQ(TxGetDhcp(TxIp(), &dhcp), kResultRefused);
  int lan = 0;
  EXPECT_EQ(TxGetLanStatus(TxIp(), &lan), kResultOk);
  EXPECT_EQ(lan, 1);
  IpSetup ipSetup{};
  EXPECT_EQ(TxGetIpSetup(TxIp(), &ipSetup), kResultOk);
  // Four reads, four requests: the two refused ones are recorded as well.
  EXPECT_EQ(sim().Requests(TxIndex()).size(), 4u);
}

TEST_F(LoopbackFaults, FaultsOfOneDeviceLeaveTheOthersAlone) {
  Fault([](sim::Faults& f) { f.answerCode = 0xFFFE; });
  int lan = 0;
  EXPECT_EQ(RxGetLanStatus(RxIp(), &lan), 0);
  EXPECT_EQ(lan, 1);
  // Read last to show that the fault was still in force while the receiver answered normally.
  EXPECT_EQ(ReadGroupId(TxIp()).result, kResultRefused);
}

}  // namespace
}  // namespace zentrel::test
