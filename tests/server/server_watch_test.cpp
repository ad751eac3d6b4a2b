// The fleet watched by a whole server over simulated devices: events of a
// change reach the event stream and a stream resumes where it left off, the
// devices known before a restart are served at once (offline while they do
// not answer), a silent device goes offline and comes back, two devices of
// one MAC address are a conflict, a device an upgrade holds is left alone,
// what a change read back is served at once, a device whose name is not
// UTF-8 is watched and served like any other, and a damaged write-ahead
// log of the store is told in the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "devices/fleet_inventory.h"
#include "devices/wire_text.h"
#include "open_store_copy.h"
#include "server_fixture.h"

namespace zentrel::server::test {
namespace {

using Json = nlohmann::json;

Json Get(HttpClient& client, const std::string& path, const Headers& headers,
         int* status = nullptr) {
  auto result = client.Get(path.c_str(), headers);
  if (!result) return Json();
  if (status != nullptr) *status = result->status;
  return Json::parse(result->body, nullptr, false);
}

// The events of one kind of one device in the history.
std::vector<Json> EventsOf(HttpClient& client, const Headers& headers, const std::string& device,
                           const std::string& what) {
  std::vector<Json> found;
  const Json events = Get(client, "/api/v1/events?limit=1000", headers);
  if (!events.is_object()) return found;
  for (const Json& event : events["events"]) {
    if (event["device"] == device && event["what"] == what) found.push_back(event);
  }
  return found;
}

// Reads an event stream on its own thread until `until` is in its text or
// the server ends it.
class StreamReader {
 public:
  StreamReader(int port, std::string path, Headers headers, std::string until)
      : until_(std::move(until)) {
    thread_ = std::thread([this, port, path, headers] {
      HttpClient client("127.0.0.1", port);
      client.set_read_timeout(120, 0);
      client.Get(path.c_str(), headers, [this](const char* data, size_t length) {
        std::lock_guard<std::mutex> guard(lock_);
        text_.append(data, length);
        return text_.find(until_) == std::string::npos;
      });
      done_ = true;
    });
  }
  ~StreamReader() { thread_.join(); }
  bool Done() const { return done_; }
  std::string Text() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }

 private:
  std::string until_;
  std::mutex lock_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(ServerFixture, AStatusChangeReachesTheHistoryAndTheStreamWhichResumes) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const std::string tx = service_->Watcher()->Snapshot()->devices.front().key;
  std::string firstStream;
  {
    // The stream starts after the newest event so far; the change comes after.
    const int64_t last = Get(*client_, "/api/v1/events", Bearer(Token()))["last_id"].get<int64_t>();
    StreamReader reader(service_->HttpPort(), "/api/v1/events/stream?since=" + std::to_string(last),
                        Bearer(Token()), "\"device\":\"" + tx + "\",\"what\":\"status\"");
    simulator_->ModifyState(0, [](sim::DeviceState& device) { device.videoLockMode = 0; });
    const bool arrived = WaitFor([&] { return reader.Done(); });
    if (!arrived) StopService();
    ASSERT_TRUE(arrived);
    firstStream = reader.Text();
  }
  const std::vector<Json> status = EventsOf(*client_, Bearer(Token()), tx, "status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["before"], (Json{{"video_lock", true}}));
  EXPECT_EQ(status[0]["after"], (Json{{"video_lock", false}}));
  const int64_t id = status[0]["id"].get<int64_t>();
  EXPECT_NE(firstStream.find("id: " + std::to_string(id) + "\nevent: status\ndata: "),
            std::string::npos)
      << firstStream;
  // No event before the stream was opened is sent on it.
  EXPECT_EQ(firstStream.find("\"what\":\"found\""), std::string::npos) << firstStream;

  // Coming back with the number before it: the same event again, first.
  Headers resume = Bearer(Token());
  resume.emplace_back("Last-Event-ID", std::to_string(id - 1));
  StreamReader again(service_->HttpPort(), "/api/v1/events/stream", resume, "\n\n");
  ASSERT_TRUE(WaitFor([&] { return again.Done(); }));
  EXPECT_EQ(again.Text().rfind("id: " + std::to_string(id) + "\nevent: status\n", 0), 0u)
      << again.Text();

  // The device's reading follows.
  const Json device = Get(*client_, "/api/v1/devices/" + tx, Bearer(Token()));
  EXPECT_EQ(device["video_lock"], false);
  EXPECT_EQ(device["status"], "online");
}

TEST_F(ServerFixture, AfterARestartWithTheDevicesOffTheyAreServedAtOnceAsOffline) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  StopService();
  simulator_->Stop();

  StartService();
  // Before any scan or poll could have ended.
  int status = 0;
  const Json fleet = Get(*client_, "/api/v1/devices", Bearer(Token()), &status);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(fleet["devices"].size(), 3u) << fleet.dump();
  for (const Json& device : fleet["devices"]) {
    EXPECT_EQ(device["status"], "offline");
    EXPECT_TRUE(device["last_seen"].is_string());
    EXPECT_TRUE(device["mac"].is_string());
    EXPECT_TRUE(device["name"].is_string());
  }
  EXPECT_EQ(fleet["devices"][0]["kind"], "tx");
  EXPECT_EQ(Get(*client_, "/api/v1/devices/Demo%20Rx%2002", Bearer(Token()), &status)["ip"],
            "127.0.2.2");
  EXPECT_EQ(status, 200);
}

TEST_F(ServerFixture, ASilentDeviceGoesOfflineAndComesBackOnline) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const KnownDevice rx = service_->Watcher()->Snapshot()->devices.at(1);
  sim::Faults silent;
  silent.silent = true;
  simulator_->SetFaults(1, silent);
  ASSERT_TRUE(
      WaitFor([&] { return EventsOf(*client_, Bearer(Token()), rx.key, "offline").size() == 1; },
              std::chrono::seconds(120)));
  EXPECT_EQ(Get(*client_, "/api/v1/devices/" + rx.key, Bearer(Token()))["status"], "offline");
  simulator_->SetFaults(1, sim::Faults{});
  ASSERT_TRUE(
      WaitFor([&] { return EventsOf(*client_, Bearer(Token()), rx.key, "online").size() == 1; },
              std::chrono::seconds(120)));
  EXPECT_EQ(Get(*client_, "/api/v1/devices/" + rx.key, Bearer(Token()))["status"], "online");
}

TEST_F(ServerFixture, TwoDevicesOfOneMacAddressAreAConflict) {
  const sim::DeviceState first = simulator_->State(1);
  simulator_->ModifyState(2, [&](sim::DeviceState& device) {
    std::copy(std::begin(first.macAddress), std::end(first.macAddress), device.macAddress);
  });
  StartService();
  ASSERT_TRUE(WaitFor([&] { return service_->Watcher()->Snapshot()->scans >= 1; }));
  const Json fleet = Get(*client_, "/api/v1/devices", Bearer(Token()));
  std::vector<std::string> conflicts;
  std::string mac;
  for (const Json& device : fleet["devices"]) {
    if (device["status"] == "conflict") {
      conflicts.push_back(device["key"]);
      mac = device["mac"];
    }
  }
  ASSERT_EQ(conflicts.size(), 2u) << fleet.dump();
  EXPECT_EQ(conflicts[0], mac + "@127.0.2.1");
  EXPECT_EQ(conflicts[1], mac + "@127.0.2.2");
  bool warned = false;
  for (const Json& warning : fleet["warnings"])
    warned = warned || warning["type"] == "duplicate-mac";
  EXPECT_TRUE(warned) << fleet.dump();
  int status = 0;
  Get(*client_, "/api/v1/devices/" + mac, Bearer(Token()), &status);
  EXPECT_EQ(status, 400);  // the MAC address names two devices
  EXPECT_EQ(Get(*client_, "/api/v1/devices/127.0.2.2", Bearer(Token()), &status)["status"],
            "conflict");
  EXPECT_EQ(status, 200);
}

// Settings and routes change behind the server's back (another tool, the
// device's own buttons): the next scan's reads find them.
TEST_F(ServerFixture, AScanFindsChangedSettingsAndRoutesAsEvents) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const std::string rx = service_->Watcher()->Snapshot()->devices.at(1).key;
  simulator_->ModifyState(1, [](sim::DeviceState& device) {
    device.groupId = 7;
    device.osdMode = 2;
  });
  service_->Watcher()->ScanOnce();
  const std::vector<Json> route = EventsOf(*client_, Bearer(Token()), rx, "route");
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0]["before"], (Json{{"group", 1}}));
  EXPECT_EQ(route[0]["after"], (Json{{"group", 7}}));
  const std::vector<Json> settings = EventsOf(*client_, Bearer(Token()), rx, "settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["before"], (Json{{"osd", "auto"}}));
  EXPECT_EQ(settings[0]["after"], (Json{{"osd", "off"}}));
  // Nothing changed: a second scan adds no such event.
  service_->Watcher()->ScanOnce();
  EXPECT_EQ(EventsOf(*client_, Bearer(Token()), rx, "route").size(), 1u);
  EXPECT_EQ(EventsOf(*client_, Bearer(Token()), rx, "settings").size(), 1u);
  EXPECT_EQ(EventsOf(*client_, Bearer(Token()), rx, "found").size(), 1u);
}

TEST_F(ServerFixture, ADeviceAnUpgradeHoldsIsNotPolled) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const auto fleet = service_->Watcher()->Snapshot();
  changes_->SetBusy(fleet->devices.at(1).key);
  const int64_t polls = service_->Watcher()->Snapshot()->polls;
  // A poll may be under way: it and the next two are waited for.
  ASSERT_TRUE(WaitFor([&] { return service_->Watcher()->Snapshot()->polls >= polls + 1; }));
  simulator_->ClearRequests(1);
  simulator_->ClearRequests(2);
  ASSERT_TRUE(WaitFor([&] { return service_->Watcher()->Snapshot()->polls >= polls + 3; }));
  EXPECT_TRUE(simulator_->Requests(1).empty());
  EXPECT_FALSE(simulator_->Requests(2).empty());
}

TEST_F(ServerFixture, WhatAChangeReadBackIsServedAtOnceWithoutAnEventOfTheWatcher) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  simulator_->ModifyState(1, [](sim::DeviceState& device) { device.groupId = 42; });
  // The device as the change would have read it after writing.
  InventoryDevice readBack;
  readBack.kind = DeviceKind::Receiver;
  readBack.found = simulator_->State(1).record;
  ReadInventoryDevice(&readBack);
  readBack.read = true;
  ASSERT_EQ(StateOf(readBack), InventoryState::Complete);
  changes_->SetReadBack({readBack});
  auto result = client_->Put("/api/v1/routes/127.0.2.1", Bearer(Token()), R"({"tx": "127.0.1.1"})",
                             "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  const std::string key = service_->Watcher()->Snapshot()->devices.at(1).key;
  EXPECT_EQ(Get(*client_, "/api/v1/devices/127.0.2.1", Bearer(Token()))["group"], 42);
  EXPECT_TRUE(EventsOf(*client_, Bearer(Token()), key, "route").empty());
}

// A device set up by another tool may hold its name in Latin-1 ("K\xFCche"):
// the server goes on watching and serving, and every JSON text it writes
// shows the byte that is not UTF-8 as U+FFFD.
TEST_F(ServerFixture, ANameThatIsNotUtf8IsServedWithTheReplacementCharacter) {
  const std::string latin1 =
      "K\xFC"
      "che";
  simulator_->ModifyState(0, [&](sim::DeviceState& device) {
    std::fill(std::begin(device.record.deviceName), std::end(device.record.deviceName), 0);
    std::copy(latin1.begin(), latin1.end(), device.record.deviceName);
  });
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  // The watcher goes on after the device's events were written.
  const int64_t polls = service_->Watcher()->Snapshot()->polls;
  ASSERT_TRUE(WaitFor([&] { return service_->Watcher()->Snapshot()->polls >= polls + 2; }));

  const std::string shown =
      "K\xEF\xBF\xBD"
      "che";
  int status = 0;
  // Get's parse refuses text that is not UTF-8.
  const Json fleet = Get(*client_, "/api/v1/devices", Bearer(Token()), &status);
  ASSERT_EQ(status, 200);
  ASSERT_TRUE(fleet.is_object());
  EXPECT_EQ(fleet["devices"][0]["name"], shown);
  const std::string key = fleet["devices"][0]["key"];
  EXPECT_EQ(Get(*client_, "/api/v1/devices/" + key, Bearer(Token()))["name"], shown);
  const std::vector<Json> found = EventsOf(*client_, Bearer(Token()), key, "found");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["after"]["name"], shown);
  {
    StreamReader stream(service_->HttpPort(), "/api/v1/events/stream?since=0", Bearer(Token()),
                        "\"name\":\"" + shown + "\"");
    const bool arrived = WaitFor([&] { return stream.Done(); });
    if (!arrived) StopService();  // lets the reader go
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(IsValidUtf8(stream.Text()));
  }

  // Served as it was stored, after a restart.
  StopService();
  StartService();
  EXPECT_EQ(Get(*client_, "/api/v1/devices/" + key, Bearer(Token()))["name"], shown);
}

// The store's write-ahead log was damaged while the server was down (a bad
// sector, a torn write): SQLite drops the changes after the damage, and the
// history says so at start.
TEST_F(ServerFixture, ADamagedWriteAheadLogIsAnEventAtStart) {
  {
    const std::string first = (folder_ / "first.db").string();
    std::string error;
    auto store = Store::Open(first, &error);
    ASSERT_NE(store, nullptr) << error;
    for (int i = 0; i < 60; ++i) {
      StoredEvent event{0, 1000 + i, "", kEventStatus, "", "", ""};
      ASSERT_TRUE(store->AddEvent(&event)) << store->LastError();
    }
    ASSERT_GT(CopyOpenStore(first, settings_.database, 0.6), 60);
  }
  StartService();
  const Json events = Get(*client_, "/api/v1/events?what=store-recovered", Bearer(Token()));
  ASSERT_EQ(events["events"].size(), 1u) << events.dump();
  const std::string words = events["events"][0]["after"]["words"].get<std::string>();
  EXPECT_NE(words.find("zentrel.db-wal was damaged"), std::string::npos) << words;

  // Not again at the next start: the log was written back whole.
  StopService();
  StartService();
  EXPECT_EQ(Get(*client_, "/api/v1/events?what=store-recovered", Bearer(Token()))["events"].size(),
            1u);
}

}  // namespace
}  // namespace zentrel::server::test
