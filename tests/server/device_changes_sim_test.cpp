// Settings, reboot, factory reset and routes changed through the server's
// device changes: what reaches the simulated devices, in which order, with
// which answer, and that one device's changes take turns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "server/changes_fixture.h"

namespace zentrel::server {
namespace {

using Json = nlohmann::json;

struct RefusedPatch {
  bool transmitter;
  const char* body;
  const char* words;  // part of the error
};

// Wrong types, unknown keys, values set refuses and bodies that are no
// settings: 400 with set's words, and not one request to any device.
TEST_F(ChangesSim, RefusedSettingsSendNothing) {
  const RefusedPatch cases[] = {
      {false, R"("group=5")", "expected a JSON object of settings"},
      {false, R"([{"group": 5}])", "expected a JSON object of settings"},
      {false, R"({})", "no settings given"},
      {false, R"({"bitrate": 5})", "unknown key 'bitrate' for a receiver (keys: name, dhcp,"},
      {false, R"({"fhd-bitrate": 5000})", "unknown key 'fhd-bitrate' for a receiver"},
      {true, R"({"osd": "on"})", "unknown key 'osd' for a transmitter"},
      {false, R"({"name": 5})", "invalid value 5 for 'name': expected a JSON string"},
      {false, R"({"dhcp": 1})", "invalid value 1 for 'dhcp': expected a JSON string or boolean"},
      // A boolean stands for on or off only where the key takes those words.
      {false, R"({"name": true})", "invalid value true for 'name': expected a JSON string"},
      {false, R"({"group": false})", "invalid value false for 'group'"},
      {false, R"({"osd": true, "group": 70000})", "invalid value '70000' for 'group'"},
      {false, R"({"group": null})",
       "invalid value null for 'group': expected a JSON number or string"},
      {false, R"({"group": [5]})", "invalid value [5] for 'group'"},
      {false, R"({"group": 70000})",
       "invalid value '70000' for 'group': expected a number from 0 to 65535"},
      {false, R"({"group": -1})", "invalid value '-1' for 'group'"},
      {false, R"({"group": 1.5})", "invalid value '1.5' for 'group'"},
      {false, R"({"group": "12a"})", "invalid value '12a' for 'group'"},
      {false, R"({"osd": "sometimes"})",
       "invalid value 'sometimes' for 'osd': expected auto, on or off"},
      // A good key beside a bad one: still nothing is written.
      {false, R"({"group": 5, "screen": "dim"})", "invalid value 'dim' for 'screen'"},
      {false, R"({"netmask": "255.0.255.0"})", "invalid value '255.0.255.0' for 'netmask'"},
      {false, R"({"ip": "10.0.0.256"})", "invalid value '10.0.0.256' for 'ip'"},
      {false, R"({"mac": "00:11:22"})", "invalid value '00:11:22' for 'mac'"},
      {true, R"({"baud": 1234})", "invalid value '1234' for 'baud'"},
      {true, R"({"output-path": 4})", "invalid value '4' for 'output-path'"},
      {true, R"({"fhd-bitrate": 65536})", "invalid value '65536' for 'fhd-bitrate'"},
      {true, R"({"hd-downscale": "fhd"})", "invalid value 'fhd' for 'hd-downscale'"},
      {true, R"({"name": "a\u0001b"})", "for 'name'"},
      {true, R"({"name": "123456789012345678901234567890123"})", "for 'name'"},
  };
  for (const RefusedPatch& c : cases) {
    SCOPED_TRACE(c.body);
    const ChangeReply reply = changes().PatchSettings(Ref(c.transmitter ? TxIndex() : RxIndex()),
                                                      Body(c.body), {"alice"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.value("error", "").find(c.words), std::string::npos) << reply.body.dump();
    EXPECT_TRUE(reply.readBack.empty());
  }
  EXPECT_FALSE(AnythingSent());
  EXPECT_TRUE(Events("settings").empty());
}

// The writes a device received, as (code, payload) in order.
std::vector<sim::ReceivedRequest> Writes(const std::vector<sim::ReceivedRequest>& requests,
                                         const std::set<uint32_t>& writeCodes) {
  std::vector<sim::ReceivedRequest> writes;
  for (const sim::ReceivedRequest& request : requests) {
    if (writeCodes.count(request.code)) writes.push_back(request);
  }
  return writes;
}

const std::set<uint32_t> kRxWrites = {kCodeSetDhcp,         kCodeSetIpSetup,    kCodeSetGroupId,
                                      kCodeSetUartBaudrate, kCodeSetMacAddress, kCodeSetDeviceName,
                                      kCodeRxSetScreenMode, kCodeRxSetOsdMode};

// Strings and numbers alike, written in the pages' Update order whatever
// the body's order, read back, answered as the device's JSON and recorded
// as one event of what changed.
// A setting the device JSON shows as a boolean is written from one: true
// and false are on and off.
TEST_F(ChangesSim, BooleansAreOnAndOff) {
  const ChangeReply reply =
      changes().PatchSettings(Ref(RxIndex()), Body(R"({"screen": false})"), {"alice"});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["written"], Json::array({"screen=off"}));
  EXPECT_EQ(reply.body["screen"], false);
  EXPECT_EQ(sim().State(RxIndex()).screenMode, 0);
}

TEST_F(ChangesSim, SettingsAreWrittenInUpdateOrderAndReadBack) {
  const DeviceRef rx = Ref(RxIndex());
  const ChangeReply reply = changes().PatchSettings(
      rx, Body(R"({"osd": "on", "group": 7, "name": "Lobby", "baud": "9600"})"), {"alice"});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();

  const sim::DeviceState state = sim().State(RxIndex());
  EXPECT_EQ(state.groupId, 7);
  EXPECT_EQ(state.osdMode, 1);
  EXPECT_EQ(state.uartBaudrate, 9600u);
  EXPECT_STREQ(reinterpret_cast<const char*>(state.record.deviceName), "Lobby");
  std::vector<uint32_t> order;
  for (const sim::ReceivedRequest& write : Writes(sim().Requests(RxIndex()), kRxWrites))
    order.push_back(write.code);
  EXPECT_EQ(order, (std::vector<uint32_t>{kCodeSetUartBaudrate, kCodeSetGroupId, kCodeSetDeviceName,
                                          kCodeRxSetOsdMode}));

  EXPECT_EQ(reply.body["group"], 7);
  EXPECT_EQ(reply.body["osd"], "on");
  EXPECT_EQ(reply.body["name"], "Lobby");
  EXPECT_EQ(reply.body["baud"], 9600);
  EXPECT_EQ(reply.body["status"], "ok");
  // Beside the device's fields, what was sent, in the order it was.
  EXPECT_EQ(reply.body["written"], Json::array({"baud=9600", "group=7", "name=Lobby", "osd=on"}));
  ASSERT_EQ(reply.readBack.size(), 1u);
  EXPECT_EQ(reply.readBack[0].rx.groupId.value, 7);

  const std::vector<StoredEvent> events = Events("settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].device, rx.key);
  EXPECT_EQ(events[0].token, "alice");
  const Json before = Json::parse(events[0].before);
  const Json after = Json::parse(events[0].after);
  EXPECT_EQ(after, Json({{"name", "Lobby"}, {"group", 7}, {"baud", 9600}, {"osd", "on"}}));
  EXPECT_EQ(before, Json({{"name", "RX-01"}, {"group", 0}, {"baud", 115200}, {"osd", "auto"}}));
}

// A part of the IP setup goes out as the whole record, the other parts the
// device's own; a transmitter's keys are taken likewise.
TEST_F(ChangesSim, TransmitterSettingsAndAPartOfTheIpSetup) {
  const ChangeReply reply = changes().PatchSettings(
      Ref(TxIndex()),
      Body(R"({"fhd-bitrate": 9000, "hd-downscale": "sd", "gateway": "127.0.1.254"})"), {"bob"});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  const sim::DeviceState state = sim().State(TxIndex());
  EXPECT_EQ(state.bitrate[0], 9000);
  const uint8_t gateway[4] = {127, 0, 1, 254};
  EXPECT_EQ(std::memcmp(state.ipSetup.gateway, gateway, 4), 0);
  EXPECT_EQ(std::memcmp(state.ipSetup.address, TxIp(), 4), 0);
  EXPECT_EQ(reply.body["fhd_bitrate"], 9000);
  EXPECT_EQ(reply.body["hd_downscale"], "sd");
  EXPECT_EQ(reply.body["gateway"], "127.0.1.254");
}

// A device's name is its bytes, not always UTF-8: the answer and the event
// carry it with the bad byte replaced instead of failing the change.
TEST_F(ChangesSim, ANameThatIsNotUtf8IsCarriedReplaced) {
  sim().ModifyState(RxIndex(), [](sim::DeviceState& s) {
    std::memset(s.record.deviceName, 0, sizeof s.record.deviceName);
    std::memcpy(s.record.deviceName, "Hall\xff", 5);
  });
  const ChangeReply reply =
      changes().PatchSettings(Ref(RxIndex()), Body(R"({"name": "Foyer"})"), {"alice"});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["name"], "Foyer");
  const std::vector<StoredEvent> events = Events("settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].before)["name"], "Hall\xEF\xBF\xBD");
}

// Writing a value the device already has changes nothing: no event.
TEST_F(ChangesSim, ASettingThatIsAlreadySoIsNoEvent) {
  const ChangeReply reply =
      changes().PatchSettings(Ref(RxIndex()), Body(R"({"osd": "auto"})"), {"alice"});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_FALSE(Writes(sim().Requests(RxIndex()), kRxWrites).empty());
  EXPECT_TRUE(Events("settings").empty());
}

// The device refuses the second write: 502 with the client's words, the
// first write kept in the answer and in the history.  (The simulator keeps
// a refused value all the same; the history follows what it reads back.)
TEST_F(ChangesSim, ARefusedWriteIs502AndWhatWasWrittenIsRecorded) {
  sim::Faults refuse;
  refuse.refuseCodes = {kCodeSetDeviceName};
  sim().SetFaults(RxIndex(), refuse);
  const DeviceRef rx = Ref(RxIndex());
  const ChangeReply reply =
      changes().PatchSettings(rx, Body(R"({"name": "Hall", "group": 9, "osd": "off"})"), {"alice"});
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(
      reply.body["error"],
      FormatDottedQuad(rx.ip) + ": writing the device name failed: the device refused the command");
  EXPECT_EQ(reply.body["written"], Json::array({"group=9"}));
  EXPECT_EQ(reply.body["device"]["group"], 9);
  // Nothing after the refused write was sent.
  std::vector<uint32_t> order;
  for (const sim::ReceivedRequest& write : Writes(sim().Requests(RxIndex()), kRxWrites))
    order.push_back(write.code);
  EXPECT_EQ(order, (std::vector<uint32_t>{kCodeSetGroupId, kCodeSetDeviceName}));
  const std::vector<StoredEvent> events = Events("settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].after)["group"], 9);
  EXPECT_EQ(Json::parse(events[0].before)["group"], 0);
}

// A silent device: 504 after its one answer window and nothing written;
// meanwhile a change to another device is not held up by it.
TEST_F(ChangesSim, ASilentDeviceIs504AndDoesNotHoldUpAnother) {
  sim::Faults silent;
  silent.silent = true;
  sim().SetFaults(RxIndex(0), silent);
  std::atomic<bool> silentDone{false};
  ChangeReply silentReply;
  std::thread slow([&] {
    silentReply = changes().PatchSettings(Ref(RxIndex(0)), Body(R"({"group": 3})"), {"alice"});
    silentDone = true;
  });
  ASSERT_TRUE(WaitFor([&] { return !sim().Requests(RxIndex(0)).empty(); }));
  const ChangeReply other =
      changes().PatchSettings(Ref(RxIndex(1)), Body(R"({"group": 4})"), {"bob"});
  // The silent one waits out a window of about ten seconds; the other
  // takes milliseconds on loopback.
  EXPECT_FALSE(silentDone.load());
  slow.join();
  EXPECT_EQ(other.status, 200) << other.body.dump();
  EXPECT_EQ(sim().State(RxIndex(1)).groupId, 4);
  EXPECT_EQ(silentReply.status, 504);
  EXPECT_NE(silentReply.body.value("error", "").find("failed: no answer"), std::string::npos)
      << silentReply.body.dump();
  EXPECT_TRUE(Writes(sim().Requests(RxIndex(0)), kRxWrites).empty());
}

// Two clients change one device at once: each change's writes arrive
// together, never interleaved, and the device ends with one change whole.
TEST_F(ChangesSim, TwoChangesToOneDeviceTakeTurns) {
  sim::Faults slow;
  slow.delayMs = 15;  // so that the two changes overlap on the wire
  sim().SetFaults(RxIndex(), slow);
  const DeviceRef rx = Ref(RxIndex());
  ChangeReply replies[2];
  std::thread a([&] {
    replies[0] = changes().PatchSettings(rx, Body(R"({"name": "AAAA", "group": 1})"), {"a"});
  });
  std::thread b([&] {
    replies[1] = changes().PatchSettings(rx, Body(R"({"name": "BBBB", "group": 2})"), {"b"});
  });
  a.join();
  b.join();
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[1].status, 200);

  const std::vector<sim::ReceivedRequest> writes = Writes(sim().Requests(RxIndex()), kRxWrites);
  ASSERT_EQ(writes.size(), 4u);
  auto owner = [](const sim::ReceivedRequest& write) {
    if (write.code == kCodeSetDeviceName) return write.payload.at(0) == 'A' ? 1 : 2;
    return (write.payload.at(0) << 8 | write.payload.at(1));
  };
  EXPECT_EQ(writes[0].code, kCodeSetGroupId);
  EXPECT_EQ(writes[1].code, kCodeSetDeviceName);
  EXPECT_EQ(owner(writes[0]), owner(writes[1]));
  EXPECT_EQ(writes[2].code, kCodeSetGroupId);
  EXPECT_EQ(writes[3].code, kCodeSetDeviceName);
  EXPECT_EQ(owner(writes[2]), owner(writes[3]));
  EXPECT_NE(owner(writes[0]), owner(writes[2]));
  // Each change read back its own values: the other's came after it.
  const int first = owner(writes[0]);
  EXPECT_EQ(replies[first - 1].body["group"], first);
  EXPECT_EQ(replies[2 - first].body["group"], 3 - first);
}

TEST_F(ChangesSim, RebootAndFactoryResetOnlyWithConfirm) {
  const DeviceRef tx = Ref(TxIndex());
  for (const char* body : {"null", "{}", R"({"confirm": false})", R"({"confirm": "true"})",
                           R"({"confirm": 1})", R"([true])"}) {
    SCOPED_TRACE(body);
    const ChangeReply reply = changes().FactoryReset(tx, Body(body), {"alice"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body["error"], R"(a factory reset needs {"confirm": true}; nothing was sent)");
  }
  EXPECT_FALSE(AnythingSent());

  ChangeReply reply = changes().FactoryReset(tx, Body(R"({"confirm": true})"), {"alice"});
  EXPECT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["message"], FormatDottedQuad(tx.ip) + ": factory reset accepted");
  reply = changes().Reboot(Ref(RxIndex()), {"bob"});
  EXPECT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["message"], FormatDottedQuad(Ref(RxIndex()).ip) + ": reboot accepted");

  const auto tx_requests = sim().Requests(TxIndex());
  ASSERT_EQ(tx_requests.size(), 1u);
  EXPECT_EQ(tx_requests[0].code, kCodeFactoryReset);
  const auto rx_requests = sim().Requests(RxIndex());
  ASSERT_EQ(rx_requests.size(), 1u);
  EXPECT_EQ(rx_requests[0].code, kCodeReboot);
  ASSERT_EQ(Events("factory-reset").size(), 1u);
  EXPECT_EQ(Events("factory-reset")[0].device, tx.key);
  ASSERT_EQ(Events("reboot").size(), 1u);
  EXPECT_EQ(Events("reboot")[0].token, "bob");
}

TEST_F(ChangesSim, ARouteGivesTheReceiverTheTransmittersGroup) {
  sim().ModifyState(TxIndex(1), [](sim::DeviceState& s) { s.groupId = 1234; });
  sim().ModifyState(RxIndex(), [](sim::DeviceState& s) { s.groupId = 5; });
  const DeviceRef rx = Ref(RxIndex());
  const DeviceRef tx = Ref(TxIndex(1));
  const ChangeReply reply = changes().Route(rx, tx, {"alice"});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(sim().State(RxIndex()).groupId, 1234);
  EXPECT_EQ(reply.body["group"], 1234);
  EXPECT_EQ(reply.body["receiver"]["group"], 1234);
  ASSERT_EQ(reply.readBack.size(), 1u);
  const std::vector<StoredEvent> events = Events("route");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].device, rx.key);
  EXPECT_EQ(Json::parse(events[0].before), Json({{"group", 5}}));
  EXPECT_EQ(Json::parse(events[0].after)["group"], 1234);
  EXPECT_EQ(Json::parse(events[0].after)["tx"], tx.key);

  // The same route again changes nothing.
  EXPECT_EQ(changes().Route(rx, tx, {"alice"}).status, 200);
  EXPECT_EQ(Events("route").size(), 1u);
}

TEST_F(ChangesSim, ARouteBetweenWrongKindsSendsNothing) {
  ChangeReply reply = changes().Route(Ref(TxIndex(0)), Ref(TxIndex(1)), {"alice"});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body["error"], FormatDottedQuad(Ref(TxIndex(0)).ip) +
                                     " is a transmitter, not a receiver; nothing was written");
  reply = changes().Route(Ref(RxIndex(0)), Ref(RxIndex(1)), {"alice"});
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(AnythingSent());
}

// The transmitter refuses the read of its group: 502, and the receiver is
// not written.
TEST_F(ChangesSim, ARouteToATransmitterThatRefusesIs502) {
  sim::Faults refuse;
  refuse.refuseCodes = {kCodeGetGroupId};
  sim().SetFaults(TxIndex(), refuse);
  const ChangeReply reply = changes().Route(Ref(RxIndex()), Ref(TxIndex()), {"alice"});
  EXPECT_EQ(reply.status, 502);
  EXPECT_NE(reply.body.value("error", "").find("route failed: reading the group ID of transmitter"),
            std::string::npos)
      << reply.body.dump();
  EXPECT_TRUE(Writes(sim().Requests(RxIndex()), kRxWrites).empty());
}

}  // namespace
}  // namespace zentrel::server
