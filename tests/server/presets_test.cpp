// Routing presets: the current routing, presets given as JSON, and a recall
// that routes only what differs.
#include "server/changes/presets.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace zentrel::server {
namespace {

// Key and name repeat the address just as it was written, so a test can pass any spelling and see
// what the code under test makes of it.
RoutingMember Member(DeviceKind kind, const std::string& mac, int group) {
  RoutingMember member;
  member.ref.kind = kind;
  member.ref.mac = mac;
  member.ref.key = mac;
  member.ref.name = mac;
  member.group = group;
  return member;
}

constexpr auto kTx = DeviceKind::Transmitter;
constexpr auto kRx = DeviceKind::Receiver;

// Routes are recorded; the receivers in `silent` answer 504.
class RecordingChanges : public DeviceChanges {
 public:
  // Records the call before deciding the answer, so a receiver that fails still shows up in routes
  // as having been tried.
  ChangeReply Route(const DeviceRef& receiver, const DeviceRef& transmitter,
                    const Caller& caller) override {
    // Guards the recorded sets in case a recall routes several receivers at once from different
    // threads.
    std::lock_guard<std::mutex> guard(lock_);
    routes.insert(receiver.mac + "<-" + transmitter.mac);
    callers.insert(caller.token);
    // Read only here and filled by the test before the recall starts. The "error" text is what the
    // recall is expected to pass on in its row.
    if (silent.count(receiver.mac)) return {504, {{"error", "no answer"}}, {}};
    return {200, nlohmann::json::object(), {}};
  }
  ChangeReply PatchSettings(const DeviceRef&, const nlohmann::json&, const Caller&) override {
    return Unused();
  }
  ChangeReply Reboot(const DeviceRef&, const Caller&) override { return Unused(); }
  ChangeReply FactoryReset(const DeviceRef&, const nlohmann::json&, const Caller&) override {
    return Unused();
  }
  ChangeReply Backup(const std::vector<DeviceRef>&) override { return Unused(); }
  ChangeReply Restore(const std::vector<DeviceRef>&, const std::string&, bool,
                      const Caller&) override {
    return Unused();
  }
  ChangeReply StartUpgrade(UpgradeRequest, const Caller&) override { return Unused(); }
  ChangeReply UpgradeJob(const std::string&) override { return Unused(); }
  ChangeReply CancelUpgrade(const std::string&, const Caller&) override { return Unused(); }
  bool Busy(const std::string&) const override { return false; }

  // Sets make the checks independent of the order of calls, but they also fold repeated calls into
  // one entry.
  std::set<std::string> routes, callers, silent;

 private:
  // ADD_FAILURE does not end the test: it is marked as failed, and the reply lets the caller carry
  // on.
  static ChangeReply Unused() {
    ADD_FAILURE() << "a recall routes, nothing else";
    return {500, {{"error", "unused"}}, {}};
  }
  std::mutex lock_;
};

TEST(Presets, TheCurrentRoutingFollowsTheGroups) {
  const std::vector<RoutingMember> members = {
      Member(kTx, "02:5a:00:00:00:01", 1), Member(kTx, "025A00000002", 2),
      Member(kTx, "025A00000003", 2),  // shares group 2: the first one counts
      Member(kRx, "025A00000011", 2),      Member(kRx, "025A00000012", 1),
      Member(kRx, "025A00000013", 9),   // no transmitter has group 9
      Member(kRx, "025A00000014", -1),  // never read
  };
  const Routing routing = CurrentRouting(members);
  // The receiver ending in 11 has group 2, which two transmitters share, and gets the one listed
  // first. The one ending in 12 gets the transmitter of group 1, whose address was given in lower
  // case with colons and comes out in capitals without them. The receivers with groups 9 and -1
  // are left out rather than mapped to an empty value.
  EXPECT_EQ(routing, (Routing{{"025A00000011", "025A00000002"}, {"025A00000012", "025A00000001"}}));
}

TEST(Presets, RoutingIsTakenOnlyWhenAllOfItIsRight) {
  Routing routing;
  std::string error;
  ASSERT_TRUE(RoutingFromJson(
      nlohmann::json::parse(R"({"routing": {"02-5a-00-00-00-11": "025A00000002"}})"), &routing,
      &error))
      << error;
  // The dashed lower-case key was brought to the plain form, the one CurrentRouting yields too, so
  // the two can be compared.
  EXPECT_EQ(routing, (Routing{{"025A00000011", "025A00000002"}}));
  // The output is the bare map, without the "routing" wrapper that the input needs.
  EXPECT_EQ(RoutingJson(routing).dump(), R"({"025A00000011":"025A00000002"})");
  // The last two are the subtle ones: an address one digit short, and one receiver in two
  // spellings, which are different JSON keys but the same device once normalised.
  const char* bad[] = {
      R"([])",
      R"({})",
      R"({"routing": []})",
      R"({"routing": {}, "name": "x"})",
      R"({"routing": {"nonsense": "025A00000002"}})",
      R"({"routing": {"025A00000011": 2}})",
      R"({"routing": {"025A00000011": "025A0000000"}})",
      R"({"routing": {"025A00000011": "025A00000002", "02:5A:00:00:00:11": "025A00000001"}})",
  };
  for (const char* text : bad) {
    // A marker entry shows that a refused text leaves the caller's routing as it was, with nothing
    // half filled in.
    Routing kept = {{"unchanged", "unchanged"}};
    EXPECT_FALSE(RoutingFromJson(nlohmann::json::parse(text), &kept, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(kept.size(), 1u) << text;
  }
}

TEST(Presets, NamesArePrintableAndBounded) {
  // The edges of what is accepted: a letter outside ASCII, and a length of exactly 64.
  for (const std::string& good : {std::string("Lobby"), std::string("All to Tx 2"),
                                  std::string("Präsentation"), std::string(64, 'x')}) {
    EXPECT_TRUE(ValidPresetName(good)) << good;
  }
  // One past the limit at 65, blanks alone, two control characters, and a UTF-8 lead byte with no
  // byte after it.
  for (const std::string& bad : {std::string(), std::string("   "), std::string(65, 'x'),
                                 std::string("a\nb"), std::string("a\x7F"), std::string("\xC3")}) {
    EXPECT_FALSE(ValidPresetName(bad)) << bad;
  }
}

TEST(Presets, ARecallRoutesOnlyWhatDiffersAndSaysWhatBecameOfEach) {
  const std::vector<RoutingMember> members = {
      Member(kTx, "025A00000001", 1),  Member(kTx, "025A00000002", 2),
      Member(kTx, "025A00000003", -1), Member(kRx, "025A00000011", 1),
      Member(kRx, "025A00000012", 1),  Member(kRx, "025A00000013", 2),
      Member(kRx, "025A00000014", 1),
  };
  const Routing routing = {
      {"025A00000011", "025A00000002"},  // differs: routed
      {"025A00000012", "025A00000002"},  // differs, silent: failed
      {"025A00000013", "025A00000002"},  // already so
      {"025A00000014", "025A00000003"},  // transmitter never read
      {"025A00000015", "025A00000001"},  // no such receiver
  };
  RecordingChanges changes;
  // Has to be set before the recall, since Route reads it during the call.
  changes.silent = {"025A00000012"};
  const std::vector<RecallRow> rows =
      RecallRouting(routing, members, &changes, Caller{"panel"}, 4, nullptr);
  // ASSERT and not EXPECT, because the checks below index rows 0 to 4. Each entry of the routing
  // gives a row, even when nothing was sent for it.
  ASSERT_EQ(rows.size(), 5u);
  // Five entries lead to just two calls. Receiver 13 is already in group 2, that of its wanted
  // transmitter; the transmitter for 14 has group -1, and 15 is not among the members, so those
  // two fail without a call.
  EXPECT_EQ(changes.routes,
            (std::set<std::string>{"025A00000011<-025A00000002", "025A00000012<-025A00000002"}));
  // The caller given to the recall reaches Route unchanged.
  EXPECT_EQ(changes.callers, std::set<std::string>{"panel"});
  EXPECT_EQ(rows[0].result, RecallResult::Routed);
  EXPECT_EQ(rows[1].result, RecallResult::Failed);
  // Taken from the "error" field of the 504 reply.
  EXPECT_EQ(rows[1].words, "no answer");
  EXPECT_EQ(rows[2].result, RecallResult::AlreadySo);
  EXPECT_EQ(rows[3].result, RecallResult::Failed);
  EXPECT_NE(rows[3].words.find("never read"), std::string::npos);
  EXPECT_EQ(rows[4].result, RecallResult::Failed);
  // The counts add up to the five rows; the three failures are the silent receiver, the
  // transmitter never read and the unknown receiver.
  EXPECT_EQ(RecallSummary(rows), "1 routed, 1 already so, 3 failed");
}

}  // namespace
}  // namespace zentrel::server
