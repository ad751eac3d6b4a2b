// inventory, routes and route through zentrel-cli against simulated devices,
// with a silent device, addresses used twice and a route that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_sim_fixture.h"

namespace zentrel::cli::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// TX-01 .1 and TX-02 .2, RX-01 .3 to RX-04 .6, at 127.0.1.x; groups set by
// the tests.
class CliFleetTest : public CliSimTest {
 protected:
  std::vector<sim::DeviceState> Devices() const override {
    const uint8_t base[4] = {127, 0, 1, 1};
    return sim::MakeDeviceSet(2, 4, base);
  }
  void SetGroup(int index, uint16_t group) {
    Sim().ModifyState(index, [&](sim::DeviceState& state) { state.groupId = group; });
  }
  static std::string Ip(int index) { return "127.0.1." + std::to_string(index + 1); }
};

TEST_F(CliFleetTest, InventoryListsEveryDeviceAndEachConflict) {
  SetGroup(0, 1);
  SetGroup(1, 1);  // shares group 1 with TX-01
  SetGroup(2, 1);
  SetGroup(3, 9);  // no transmitter has 9
  SetGroup(4, 1);
  // RX-03 takes RX-01's MAC address.
  const sim::DeviceState original = Sim().State(2);
  Sim().ModifyState(
      4, [&](sim::DeviceState& state) { std::memcpy(state.macAddress, original.macAddress, 6); });
  // RX-04 is found but answers no command.
  sim::Faults silent;
  silent.dropRequests = 1000;
  Sim().SetFaults(5, silent);

  const CliResult result = Cli({"inventory", "--seconds", "1", "--json"});
  EXPECT_EQ(result.exitCode, 1) << result.err;  // one device did not answer
  const nlohmann::json json = nlohmann::json::parse(result.out);
  ASSERT_EQ(json["devices"].size(), 6u) << result.out;
  const nlohmann::json& tx1 = json["devices"][0];
  EXPECT_EQ(tx1["kind"], "tx");
  EXPECT_EQ(tx1["name"], "TX-01");
  EXPECT_EQ(tx1["ip"], Ip(0));
  EXPECT_EQ(tx1["mac"], "02547F000101");
  EXPECT_EQ(tx1["group"], 1);
  EXPECT_EQ(tx1["lan"], true);
  EXPECT_EQ(tx1["status"], "ok");
  const nlohmann::json& rx1 = json["devices"][2];
  EXPECT_EQ(rx1["kind"], "rx");
  // It follows the transmitter of its group, named from the list.
  EXPECT_EQ(rx1["tx_ip"], Ip(0)) << rx1.dump();
  EXPECT_EQ(rx1["tx_name"], "TX-01") << rx1.dump();
  const nlohmann::json& rx4 = json["devices"][5];
  EXPECT_EQ(rx4["name"], "RX-04");
  EXPECT_EQ(rx4["status"], "no-answer");
  EXPECT_TRUE(rx4["group"].is_null());
  EXPECT_TRUE(rx4["mac"].is_null());
  // Only its first read was sent.
  EXPECT_EQ(Codes(5).size(), 1u);

  std::multiset<std::string> types;
  for (const auto& warning : json["warnings"]) {
    types.insert(warning["type"].get<std::string>());
    if (warning["type"] == "duplicate-mac") {
      EXPECT_EQ(warning["devices"], nlohmann::json({Ip(2), Ip(4)}));
    }
    if (warning["type"] == "shared-group") {
      EXPECT_EQ(warning["devices"], nlohmann::json({Ip(0), Ip(1)}));
    }
    if (warning["type"] == "no-transmitter") {
      EXPECT_EQ(warning["devices"], nlohmann::json({Ip(3)}));
    }
    if (warning["type"] == "no-answer") {
      EXPECT_EQ(warning["devices"], nlohmann::json({Ip(5)}));
    }
  }
  EXPECT_EQ(types, std::multiset<std::string>(
                       {"duplicate-mac", "shared-group", "no-transmitter", "no-answer"}));
  // The same warnings on standard error, in words.
  EXPECT_TRUE(Contains(result.err, "warning: no-answer: receiver " + Ip(5) + " did not answer"))
      << result.err;
}

// A script sees only results and errors; warnings of many receivers are one
// line; --quiet leaves only errors; --progress shows progress off a terminal.
TEST_F(CliFleetTest, QuietWhenThingsGoWell) {
  SetGroup(0, 1);
  SetGroup(1, 2);
  SetGroup(2, 1);
  SetGroup(3, 2);
  SetGroup(4, 8);  // no transmitter has 8 or 9
  SetGroup(5, 9);
  const CliResult plain = Cli({"inventory", "--seconds", "0", "--csv"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "warning: no-transmitter: 2 receivers have group IDs no transmitter has: " +
                           Ip(4) + " (group 8), " + Ip(5) + " (group 9)\n");

  const CliResult quiet = Cli({"--quiet", "inventory", "--seconds", "0", "--csv"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, plain.out);

  const CliResult progress = Cli({"--progress", "inventory", "--seconds", "0", "--csv"});
  EXPECT_TRUE(Contains(progress.err, "\nread 6 of 6 devices\n")) << progress.err;
  EXPECT_TRUE(Contains(progress.err, "scanning ")) << progress.err;
}

TEST_F(CliFleetTest, InventoryCsvAndTable) {
  for (int i = 0; i < 6; ++i) SetGroup(i, i < 2 ? static_cast<uint16_t>(i + 1) : 1);
  // A name a spreadsheet would take for a formula, with a comma in it.
  ASSERT_EQ(Cli({"tx", "set", Ip(1), "name==1+2,x"}).exitCode, 0);

  const CliResult csv = Cli({"inventory", "--seconds", "1", "--csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::vector<std::string> lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 7u) << csv.out;
  EXPECT_EQ(
      lines[0].rfind("kind,name,ip,mac,group,version,encoder_version,dhcp,lan,video_lock,hdcp,"
                     "tx_ip,tx_name,status",
                     0),
      0u)
      << lines[0];
  auto lineStarting = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(lineStarting("tx,TX-01,127.0.1.1,02547F000101,1,"), 1) << csv.out;
  EXPECT_EQ(lineStarting("tx,\"'=1+2,x\",127.0.1.2,02547F000102,2,"), 1) << csv.out;
  EXPECT_EQ(lineStarting("rx,RX-01,127.0.1.3,02527F000103,1,"), 1) << csv.out;
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(Contains(lines[i], ",ok")) << lines[i];

  const CliResult table = Cli({"inventory", "--seconds", "1"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 7u) << table.out;
  EXPECT_EQ(rows[0].rfind("kind", 0), 0u);
  EXPECT_TRUE(Contains(rows[3], "RX-01") && Contains(rows[3], "Link Up")) << rows[3];
  // Columns line up: every row has its IP where the header has "ip".
  const size_t ipColumn = rows[0].find("ip ");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].find("127.0.1."), ipColumn) << rows[i];

  // --csv and --json together are a usage error, sent nothing more.
  EXPECT_EQ(Cli({"inventory", "--csv", "--json"}).exitCode, 2);
}

TEST_F(CliFleetTest, DuplicateAddressIsReported) {
  // RX-04 claims RX-01's address in its discovery replies; its commands are
  // answered by whichever device holds the address.
  Sim().ModifyState(5, [](sim::DeviceState& state) {
    const uint8_t taken[4] = {127, 0, 1, 3};
    std::memcpy(state.record.deviceIp, taken, 4);
  });
  const CliResult result = Cli({"inventory", "--seconds", "1", "--json"});
  const nlohmann::json json = nlohmann::json::parse(result.out);
  bool duplicateIp = false;
  for (const auto& warning : json["warnings"]) {
    if (warning["type"] == "duplicate-ip") {
      duplicateIp = true;
      EXPECT_EQ(warning["devices"], nlohmann::json({Ip(2), Ip(2)}));
    }
    // The MAC read at that address is one device's, not a second one.
    EXPECT_NE(warning["type"], "duplicate-mac");
  }
  EXPECT_TRUE(duplicateIp) << result.out;
}

TEST_F(CliFleetTest, RouteWritesTheTransmittersGroupAndReadsItBack) {
  SetGroup(0, 11);
  SetGroup(1, 22);
  for (int i = 2; i < 6; ++i) SetGroup(i, 11);
  const CliResult route = Cli({"route", Ip(3), Ip(1)});
  ASSERT_EQ(route.exitCode, 0) << route.err;
  EXPECT_EQ(route.out,
            "receiver " + Ip(3) + " now shows transmitter " + Ip(1) + " (group ID 22)\n");
  EXPECT_EQ(Sim().State(3).groupId, 22);
  EXPECT_EQ(Codes(1), std::vector<uint32_t>({19}));     // the transmitter: one read
  EXPECT_EQ(Codes(3), std::vector<uint32_t>({5, 19}));  // the receiver: write, read back

  const CliResult routes = Cli({"routes", "--seconds", "1", "--json"});
  ASSERT_EQ(routes.exitCode, 0) << routes.err;
  const nlohmann::json json = nlohmann::json::parse(routes.out);
  ASSERT_EQ(json["routes"].size(), 4u);
  EXPECT_EQ(json["routes"][1]["rx_ip"], Ip(3));
  EXPECT_EQ(json["routes"][1]["group"], 22);
  EXPECT_EQ(json["routes"][1]["tx"], nlohmann::json::array({{{"ip", Ip(1)}, {"name", "TX-02"}}}));
  EXPECT_EQ(json["routes"][0]["tx"][0]["ip"], Ip(0));
  const CliResult text = Cli({"routes", "--seconds", "1"});
  EXPECT_TRUE(Contains(text.out, "RX-02 (" + Ip(3) + ") group 22: TX-02 (" + Ip(1) + ")"))
      << text.out;
}

TEST_F(CliFleetTest, AFailedRouteSaysWhichStepFailed) {
  SetGroup(1, 7);  // TX-01 alone in group 0
  sim::Faults refuse;
  refuse.answerCode = 0xFFFF;  // the receiver refuses every command
  Sim().SetFaults(2, refuse);
  const CliResult refused = Cli({"route", Ip(2), Ip(0)});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(
      Contains(refused.err, "route failed: writing group ID 0 to receiver " + Ip(2) + " failed"))
      << refused.err;

  // An address that is not one is refused before anything is sent.
  Sim().ClearRequests(0);
  const CliResult usage = Cli({"route", Ip(2), "10.0.0"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_TRUE(Sim().Requests(0).empty());
}

}  // namespace
}  // namespace zentrel::cli::test
