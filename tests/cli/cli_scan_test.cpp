// scan through zentrel-cli against simulated devices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli_sim_fixture.h"

namespace zentrel::cli::test {
namespace {

// Scans four simulated devices and compares the client's JSON and text with the records the
// simulator holds. The devices alternate between the two kinds and are listed out of name order,
// so grouping and sorting both have to happen in the client. Entry builds the expected JSON from a
// device's record, and a few literal checks guard against a mistake shared by both sides.
class CliScanTest : public CliSimTest {
 protected:
  std::vector<sim::DeviceState> Devices() const override {
    const uint8_t a1[4] = {127, 0, 1, 11};
    const uint8_t a2[4] = {127, 0, 1, 12};
    const uint8_t a3[4] = {127, 0, 1, 13};
    const uint8_t a4[4] = {127, 0, 1, 14};
    // Address order would put Zeta (.11) before Alpha (.13) and wall (.12) before Desk (.14), so
    // only sorting by name gives the expected lists.
    std::vector<sim::DeviceState> devices = {
        sim::MakeTransmitter("Zeta", a1), sim::MakeReceiver("wall", a2),
        sim::MakeTransmitter("Alpha", a3), sim::MakeReceiver("Desk", a4)};
    devices[0].record.tail[0] = 0xAB;
    devices[0].record.tail[2] = 0x01;
    devices[3].record.wordA = 7;
    devices[3].record.wordB = 65535;
    return devices;
  }

  nlohmann::json Entry(int index) {
    const DeviceInfo record = Sim().State(index).record;
    // Three bytes make six hex digits, plus the terminating zero: AB, 00, 01 becomes "AB0001".
    char tail[7];
    std::snprintf(tail, sizeof tail, "%02X%02X%02X", record.tail[0], record.tail[1],
                  record.tail[2]);
    return {
        {"name", std::string(reinterpret_cast<const char*>(record.deviceName))},
        {"ip", std::to_string(record.deviceIp[0]) + "." + std::to_string(record.deviceIp[1]) + "." +
                   std::to_string(record.deviceIp[2]) + "." + std::to_string(record.deviceIp[3])},
        {"word_a", record.wordA},
        {"word_b", record.wordB},
        {"tail", tail}};
  }
};

TEST_F(CliScanTest, JsonListsBothKindsSorted) {
  const CliResult result = Cli({"scan", "--seconds", "1", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const nlohmann::json json = nlohmann::json::parse(result.out);
  // Indices are in name order: Alpha is 2, Zeta 0, Desk 3, wall 1.
  const nlohmann::json expected = {{"tx", {Entry(2), Entry(0)}}, {"rx", {Entry(3), Entry(1)}}};
  EXPECT_EQ(json, expected) << result.out;
  EXPECT_EQ(json["tx"][1]["tail"], "AB0001");
  EXPECT_EQ(json["rx"][0]["word_b"], 65535);
  // Nothing but the result on standard output: no progress on a pipe.
  EXPECT_EQ(result.err.find("scanning"), std::string::npos);
}

TEST_F(CliScanTest, ZeroSecondsScansForOneSecond) {
  const CliResult result = Cli({"scan", "--seconds", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // One second makes two half-second steps plus one: three query cycles.
  EXPECT_EQ(Sim().QueriesSeen(), 3);
  // rfind with position 0 matches only at the start, so nothing may be printed before the heading.
  EXPECT_EQ(result.out.rfind("Tx devices: 2\n  Alpha\t127.0.1.13\t", 0), 0u) << result.out;
  EXPECT_NE(
      result.out.find("Rx devices: 2\n  Desk\t127.0.1.14\twordA 7\twordB 65535\ttail 000000\n"),
      std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace zentrel::cli::test
