// Firmware upgrade jobs of the server against simulated devices: checks
// before anything is uploaded, each device's progress and outcome, the
// devices held while the job runs, and a cancel.
#include <gtest/gtest.h>

#include "server/changes/upgrade_jobs.h"
#include "server/changes_fixture.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::server {
namespace {

using Json = nlohmann::json;

// Byte i is (i * 7 + i / 251) mod 256. The product alone would repeat every 256 bytes and make
// 8192-byte pieces identical; the quotient shifts them. Byte 0 is 0, byte 256 is 1 and byte 8192
// is 32, so a piece that is lost, doubled or out of place shows in a comparison of contents.
std::string Image(size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return image;
}

class UpgradeSim : public ChangesSim {
 protected:
  // A valid request that the tests then change in one respect. The order of the targets matters:
  // the tests read receiver 0 at devices[0] of the job's JSON and receiver 1 at devices[1].
  UpgradeRequest Receivers(std::string image, int parallel) {
    UpgradeRequest request;
    request.image = std::move(image);
    request.kind = DeviceKind::Receiver;
    request.targets = {Ref(RxIndex(0)), Ref(RxIndex(1))};
    request.parallel = parallel;
    return request;
  }

  // Polls until the state is neither of the two unfinished ones and returns the last body polled.
  // A timeout only records a failure, so the caller still gets that body. A body with no "state"
  // reads as null and so counts as ended.
  Json WaitUntilEnded(const std::string& job) {
    Json state;
    EXPECT_TRUE(WaitFor([&] {
      state = changes().UpgradeJob(job).body;
      return state["state"] != "running" && state["state"] != "cancelling";
    }));
    return state;
  }

  // Looks at every simulated device, not just a request's targets, so an upload to the wrong
  // device is found too.
  bool AnyChunks() {
    for (int i = 0; i < sim().DeviceCount(); ++i) {
      if (!sim().ReceivedChunks(i).empty()) return true;
    }
    return false;
  }
};

TEST_F(UpgradeSim, RequestsThatCannotStartUploadNothing) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas of the table can capture nothing; the transmitter,
    // known only once the fixture is up, comes in as an argument.
    void (*change)(UpgradeRequest*, const DeviceRef& transmitter);
    const char* words;
  };
  const Case cases[] = {
      {"empty image", [](UpgradeRequest* r, const DeviceRef&) { r->image.clear(); },
       "the firmware image is empty"},
      {"encoder for receivers", [](UpgradeRequest* r, const DeviceRef&) { r->encoder = true; },
       "encoder firmware is for transmitters"},
      {"parallel 0", [](UpgradeRequest* r, const DeviceRef&) { r->parallel = 0; },
       "invalid value 0 for 'parallel': expected a number from 1 to 256"},
      {"parallel 257", [](UpgradeRequest* r, const DeviceRef&) { r->parallel = 257; },
       "invalid value 257"},
      {"no targets", [](UpgradeRequest* r, const DeviceRef&) { r->targets.clear(); },
       "no devices to upgrade"},
      {"a target twice",
       [](UpgradeRequest* r, const DeviceRef&) { r->targets.push_back(r->targets[0]); },
       "is listed twice"},
      {"a transmitter among receivers",
       [](UpgradeRequest* r, const DeviceRef& tx) { r->targets.push_back(tx); },
       "is a transmitter, not a receiver; nothing was uploaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that a case breaks one thing only and its words cannot come
    // from the change before it.
    UpgradeRequest request = Receivers(Image(100), 2);
    c.change(&request, Ref(TxIndex()));
    const ChangeReply reply = changes().StartUpgrade(request, {"alice"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.value("error", "").find(c.words), std::string::npos) << reply.body.dump();
  }
  // Checked once after the loop, which covers all the cases together. Jobs are numbered from 1, so
  // a 404 for job "1" means that no refused request left a job behind.
  EXPECT_FALSE(AnythingSent());
  EXPECT_FALSE(AnyChunks());
  EXPECT_TRUE(Events("upgrade").empty());
  EXPECT_EQ(changes().UpgradeJob("1").status, 404);
  EXPECT_EQ(changes().CancelUpgrade("1", {"alice"}).status, 404);
}

TEST_F(UpgradeSim, EachDeviceGetsTheImageAndItsOwnOutcome) {
  // Only receiver 1 fails, and only when installing. Both uploads must therefore be complete, and
  // one device's failure must not change the other's outcome.
  sim::Faults failInstall;
  failInstall.failInstall = 1;
  sim().SetFaults(RxIndex(1), failInstall);
  // 20000 is 2 * 8192 + 3616: more than one piece, and a last one that is not full.
  const std::string image = Image(20000);
  const ChangeReply started = changes().StartUpgrade(Receivers(image, 2), {"alice"});
  ASSERT_EQ(started.status, 202) << started.body.dump();
  const std::string job = started.body["job"];
  EXPECT_EQ(started.body["devices"].size(), 2u);

  const Json ended = WaitUntilEnded(job);
  EXPECT_EQ(ended["state"], "finished");
  EXPECT_EQ(ended["succeeded"], 1);
  EXPECT_EQ(ended["failed"], 1);
  EXPECT_EQ(ended["devices"][0]["phase"], "succeeded");
  EXPECT_EQ(ended["devices"][0]["outcome"], "Firmware Upgrade Is Success!");
  EXPECT_EQ(ended["devices"][0]["percent"], 100);
  EXPECT_EQ(ended["devices"][1]["phase"], "failed");
  EXPECT_EQ(ended["devices"][1]["outcome"], "Firmware Upgrade Is Failed!");
  // The device that reports failure is included: it too must have received the image whole.
  for (int n = 0; n < 2; ++n) {
    const std::vector<uint8_t> received = sim().ReceivedImage(RxIndex(n));
    EXPECT_EQ(std::string(received.begin(), received.end()), image) << n;
  }
  EXPECT_FALSE(changes().Busy(Ref(RxIndex(0)).key));
  EXPECT_FALSE(changes().Busy(Ref(RxIndex(1)).key));

  // Per device: started, then its outcome; then one for the job.
  const std::vector<StoredEvent> events = Events("upgrade");
  // Two devices with two events each, and one for the job: 2 * 2 + 1 = 5.
  ASSERT_EQ(events.size(), 5u);
  // -1 stands for "not seen". With two uploads in parallel the devices' events may interleave, so
  // only the order within receiver 0's own events is checked, not fixed positions.
  int started0 = -1, ended0 = -1;
  for (size_t i = 0; i < events.size(); ++i) {
    const Json after = Json::parse(events[i].after);
    EXPECT_EQ(after["job"], job);
    EXPECT_EQ(events[i].token, "alice");
    if (events[i].device == Ref(RxIndex(0)).key) {
      (after["step"] == "started" ? started0 : ended0) = static_cast<int>(i);
      if (after["step"] != "started") {
        EXPECT_EQ(after["outcome"], "Firmware Upgrade Is Success!");
      }
    }
  }
  EXPECT_GE(started0, 0);
  EXPECT_GT(ended0, started0);
  // The job's own event names no device and comes last, after the outcomes it counts.
  EXPECT_EQ(events.back().device, "");
  EXPECT_EQ(Json::parse(events.back().after)["succeeded"], 1);
}

TEST_F(UpgradeSim, EncoderFirmwareGoesOutAsTheEncodersType) {
  UpgradeRequest request;
  request.image = Image(300);
  request.kind = DeviceKind::Transmitter;
  request.encoder = true;
  request.targets = {Ref(TxIndex())};
  request.parallel = 1;
  const ChangeReply started = changes().StartUpgrade(request, {"alice"});
  ASSERT_EQ(started.status, 202) << started.body.dump();
  EXPECT_EQ(started.body["firmware"], "encoder");
  EXPECT_EQ(WaitUntilEnded(started.body["job"])["succeeded"], 1);
  // 300 bytes fit in one chunk, so the type of that chunk is the type of the whole upload.
  const auto chunks = sim().ReceivedChunks(TxIndex());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].type, kFirmwareEncoder);
}

// At most four jobs run at once: a fifth is refused before it holds any
// device (its device is held by a running job, which would also refuse
// it, but by other words).
TEST_F(UpgradeSim, AtMostFourJobsRunAtOnce) {
  // Devices 0 and 1 are transmitters, 2 and 3 receivers. Each job takes a different one, since a
  // device already held would refuse the job for another reason than the limit.
  std::vector<std::string> jobs;
  for (int device = 0; device < 4; ++device) {
    UpgradeRequest request;
    // 1 MiB is 128 pieces of 8192 bytes, meant to keep all four jobs running until the fifth is
    // asked for.
    request.image = Image(1u << 20);
    request.kind = device < 2 ? DeviceKind::Transmitter : DeviceKind::Receiver;
    request.targets = {Ref(device)};
    request.parallel = 1;
    const ChangeReply started = changes().StartUpgrade(request, {"alice"});
    ASSERT_EQ(started.status, 202) << started.body.dump();
    jobs.push_back(started.body["job"]);
  }
  const ChangeReply fifth = changes().StartUpgrade(Receivers(Image(64), 1), {"alice"});
  EXPECT_EQ(fifth.status, 409);
  // A busy device answers 409 as well, so the status alone would not show that the limit was what
  // refused the job.
  EXPECT_NE(fifth.body.dump().find("4 upgrades are running"), std::string::npos)
      << fifth.body.dump();
  // All are cancelled before any is waited for, so that they wind down together.
  for (const std::string& job : jobs) changes().CancelUpgrade(job, {"alice"});
  for (const std::string& job : jobs) WaitUntilEnded(job);
}

// Finished jobs are kept for their answers up to a bound; beyond it the
// oldest go when a new one starts.
TEST_F(UpgradeSim, OnlyTheNewestFinishedJobsAreKept) {
  // The division rounds down and one wave is added, so the jobs always exceed the bound, by 1 to
  // 4. With a bound of 10 it would be 10 / 4 + 1 = 3 waves, or 12 jobs.
  const int waves = static_cast<int>(kFinishedUpgradeJobsKept) / 4 + 1;
  for (int wave = 0; wave < waves; ++wave) {
    std::vector<std::string> jobs;
    for (int device = 0; device < 4; ++device) {
      UpgradeRequest request;
      request.image = Image(64);
      request.kind = device < 2 ? DeviceKind::Transmitter : DeviceKind::Receiver;
      request.targets = {Ref(device)};
      request.parallel = 1;
      const ChangeReply started = changes().StartUpgrade(request, {"alice"});
      ASSERT_EQ(started.status, 202) << started.body.dump();
      jobs.push_back(started.body["job"]);
    }
    // Each wave must end before the next starts: its four jobs fill the limit and hold the devices
    // the next wave needs.
    for (const std::string& job : jobs) EXPECT_EQ(WaitUntilEnded(job)["succeeded"], 1);
  }
  const int finished = waves * 4;
  ASSERT_GT(finished, static_cast<int>(kFinishedUpgradeJobsKept));
  UpgradeRequest request = Receivers(Image(64), 2);
  const ChangeReply newest = changes().StartUpgrade(request, {"alice"});
  ASSERT_EQ(newest.status, 202);
  // Numbers start at 1, so the count dropped is also the number of the last job dropped. With 12
  // finished and a bound of 10, job 2 is gone and job 3 is the oldest kept. The job just started
  // does not push out a further one.
  const int dropped = finished - static_cast<int>(kFinishedUpgradeJobsKept);
  EXPECT_EQ(changes().UpgradeJob(std::to_string(dropped)).status, 404);
  EXPECT_EQ(changes().UpgradeJob(std::to_string(dropped + 1)).status, 200);
  EXPECT_EQ(changes().UpgradeJob(std::to_string(finished)).status, 200);
  EXPECT_EQ(WaitUntilEnded(newest.body["job"])["succeeded"], 2);
}

// While a job runs its devices are busy: other changes to them answer 409
// and send nothing.  A cancel stops it as the desktop program's Cancel
// does: the upload under way ends after its chunk, the next device never
// starts, and the devices are free again.
TEST_F(UpgradeSim, BusyDevicesRefuseChangesUntilTheJobIsCancelled) {
  // The slow receiver and an image of 100 chunks keep the job running through the checks below;
  // with parallel 1, receiver 1 has to wait meanwhile.
  sim::Faults slow;
  slow.delayMs = 40;
  sim().SetFaults(RxIndex(0), slow);
  const ChangeReply started = changes().StartUpgrade(Receivers(Image(100 * 8192), 1), {"alice"});
  ASSERT_EQ(started.status, 202) << started.body.dump();
  const std::string job = started.body["job"];
  // Waits for 16384 bytes to be sent, so that the cancel later meets an upload under way and not
  // one about to begin.
  ASSERT_TRUE(WaitFor(
      [&] { return changes().UpgradeJob(job).body["devices"][0]["position"] >= 2 * 8192; }));

  const DeviceRef rx0 = Ref(RxIndex(0));
  const DeviceRef rx1 = Ref(RxIndex(1));
  EXPECT_TRUE(changes().Busy(rx0.key));
  EXPECT_TRUE(changes().Busy(rx1.key));  // waiting its turn in the job
  EXPECT_FALSE(changes().Busy(Ref(TxIndex()).key));
  // Forgets what receiver 1 was sent before, so that an empty list below proves the refused
  // changes sent nothing. Receiver 0 cannot serve for this, as its upload is running.
  sim().ClearRequests(RxIndex(1));
  EXPECT_EQ(changes().PatchSettings(rx0, Body(R"({"group": 3})"), {"bob"}).status, 409);
  EXPECT_EQ(changes().Reboot(rx1, {"bob"}).status, 409);
  EXPECT_EQ(changes().FactoryReset(rx1, Body(R"({"confirm": true})"), {"bob"}).status, 409);
  EXPECT_EQ(changes().Route(rx1, Ref(TxIndex()), {"bob"}).status, 409);
  // A second job over a device that is still waiting in the first: being held is enough to refuse
  // it, uploading or not.
  UpgradeRequest again = Receivers(Image(100), 1);
  again.targets = {rx1};
  EXPECT_EQ(changes().StartUpgrade(again, {"bob"}).status, 409);
  EXPECT_TRUE(sim().Requests(RxIndex(1)).empty());
  const Json running = changes().UpgradeJob(job).body;
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["devices"][0]["phase"], "uploading");
  EXPECT_EQ(running["devices"][1]["phase"], "waiting");

  const ChangeReply cancelled = changes().CancelUpgrade(job, {"carol"});
  EXPECT_EQ(cancelled.status, 200) << cancelled.body.dump();
  // The reply already carries the final state. The device cut short counts as failed, while the
  // one whose turn never came is "not-started".
  EXPECT_EQ(cancelled.body["state"], "cancelled");
  EXPECT_EQ(cancelled.body["devices"][0]["phase"], "failed");
  EXPECT_NE(cancelled.body["devices"][0]["outcome"].get<std::string>().find("cancelled"),
            std::string::npos);
  EXPECT_EQ(cancelled.body["devices"][1]["phase"], "not-started");
  EXPECT_LT(sim().ReceivedChunks(RxIndex(0)).size(), 100u);
  EXPECT_TRUE(sim().ReceivedChunks(RxIndex(1)).empty());
  // The event must carry the name of the one who cancelled, not of alice, who started the job.
  bool cancelEvent = false;
  for (const StoredEvent& event : Events("upgrade")) {
    cancelEvent =
        cancelEvent || (event.token == "carol" && Json::parse(event.after)["step"] == "cancel");
  }
  EXPECT_TRUE(cancelEvent);

  EXPECT_FALSE(changes().Busy(rx0.key));
  EXPECT_FALSE(changes().Busy(rx1.key));
  // The same kind of change that answered 409 during the job now goes through.
  EXPECT_EQ(changes().PatchSettings(rx1, Body(R"({"group": 3})"), {"bob"}).status, 200);
  EXPECT_EQ(changes().CancelUpgrade(job, {"carol"}).status, 200);  // already ended
}

// An image already delivered is followed to its outcome, so a cancel then
// answers 202 while the device installs; ending the object stops following
// it and returns.
TEST_F(UpgradeSim, ACancelDuringTheInstallationIsAcceptedAndShutdownEndsIt) {
  // This fault keeps the device installing without an outcome, so the job cannot end by itself
  // during the test.
  sim::Faults installing;
  installing.statusForever = 1;
  sim().SetFaults(RxIndex(0), installing);
  UpgradeRequest request = Receivers(Image(100), 1);
  // Keeps receiver 0 only, the one with the fault.
  request.targets.resize(1);
  const ChangeReply started = changes().StartUpgrade(request, {"alice"});
  ASSERT_EQ(started.status, 202) << started.body.dump();
  const std::string job = started.body["job"];
  // The cancel has to come after delivery: during the upload it would stop the job and answer 200,
  // as in the test above.
  ASSERT_TRUE(WaitFor(
      [&] { return changes().UpgradeJob(job).body["devices"][0]["phase"] == "installing"; }));
  const ChangeReply cancelled = changes().CancelUpgrade(job, {"alice"});
  EXPECT_EQ(cancelled.status, 202) << cancelled.body.dump();
  EXPECT_EQ(cancelled.body["state"], "cancelling");
  EXPECT_EQ(cancelled.body["devices"][0]["phase"], "installing");
  // A cancel that is accepted but not complete does not free the device, which is still
  // installing.
  EXPECT_TRUE(changes().Busy(Ref(RxIndex(0)).key));
  // Has to return although the device never reports an outcome; if ending the object waited for
  // one, the test would hang here.
  DropChanges();
  EXPECT_EQ(sim().ReceivedImage(RxIndex(0)).size(), 100u);
}

}  // namespace
}  // namespace zentrel::server
