// Conflict detection and the routing plan over hand-made networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/fleet_conflicts.h"
#include "devices/fleet_routes.h"

namespace zentrel {
namespace {

// Builds small networks by hand and checks the warnings that FindFleetConflicts reports and the
// links from receivers to transmitters that FleetRoutes derives. Both results refer to devices by
// their index in the member list, so the order of that list is part of what a test expects. Tx, Rx
// and Silent make members from the last byte of a 10.0.0.x address, and Scanned makes an adapter
// for the subnet test. FleetWarningsByMember regroups the warnings by device.
FleetMember Tx(uint8_t last, uint8_t macLast, uint16_t group) {
  FleetMember member;
  member.transmitter = true;
  member.ip = {10, 0, 0, last};
  member.mac = std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, macLast};
  member.group = group;
  return member;
}

FleetMember Rx(uint8_t last, uint8_t macLast, uint16_t group) {
  FleetMember member = Tx(last, macLast, group);
  member.transmitter = false;
  return member;
}

// The MAC address and group keep their defaults, since a device that did not answer has not told
// them.
FleetMember Silent(bool transmitter, uint8_t last) {
  FleetMember member;
  member.transmitter = transmitter;
  member.ip = {10, 0, 0, last};
  member.answered = false;
  return member;
}

struct Expected {
  FleetWarningType type;
  std::vector<int> members;
  const char* message;
};

// The warnings are compared by position, so a case must list them in the order FindFleetConflicts
// reports them.
struct ConflictCase {
  const char* name;
  std::vector<FleetMember> members;
  std::vector<Expected> warnings;
};

TEST(FleetConflictsTest, EachKindOfConflictIsFoundWithItsDevicesAndWords) {
  // In the duplicate MAC case devices 0, 2 and 4 end in 07 and devices 1 and 3 in 09; the set
  // whose first device comes earlier is reported first. A silent transmitter is no source for
  // group 5, and that warning precedes the ones for missing answers. A silent device still counts
  // towards a duplicate address.
  const ConflictCase cases[] = {
      {"clean", {Tx(1, 1, 5), Tx(2, 2, 6), Rx(3, 3, 5), Rx(4, 4, 6), Rx(5, 5, 5)}, {}},
      {"duplicate ip, one answer for both: no MAC warning",
       {Tx(1, 1, 5), Rx(1, 1, 5)},
       {{FleetWarningType::DuplicateIp, {0, 1}, "2 devices have the address 10.0.0.1"}}},
      {"duplicate mac",
       {Tx(1, 7, 5), Rx(2, 9, 5), Rx(3, 7, 5), Rx(4, 9, 5), Rx(6, 7, 5)},
       {{FleetWarningType::DuplicateMac,
         {0, 2, 4},
         "10.0.0.1, 10.0.0.3 and 10.0.0.6 have the MAC address 020000000007"},
        {FleetWarningType::DuplicateMac,
         {1, 3},
         "10.0.0.2 and 10.0.0.4 have the MAC address 020000000009"}}},
      {"shared group; the receiver of that group has transmitters",
       {Tx(1, 1, 12), Rx(2, 2, 12), Tx(3, 3, 12)},
       {{FleetWarningType::SharedGroup,
         {0, 2},
         "transmitters 10.0.0.1 and 10.0.0.3 share group ID 12"}}},
      {"receiver without transmitter",
       {Tx(1, 1, 5), Rx(2, 2, 9)},
       {{FleetWarningType::NoTransmitter,
         {1},
         "receiver 10.0.0.2 has group ID 9, which no transmitter has"}}},
      {"silent devices: no answer, and a silent transmitter feeds nobody",
       {Silent(true, 1), Rx(2, 2, 5), Silent(false, 3)},
       {{FleetWarningType::NoTransmitter,
         {1},
         "receiver 10.0.0.2 has group ID 5, which no transmitter has"},
        {FleetWarningType::NoAnswer, {0}, "transmitter 10.0.0.1 did not answer"},
        {FleetWarningType::NoAnswer, {2}, "receiver 10.0.0.3 did not answer"}}},
      {"a silent device behind a used address",
       {Tx(1, 1, 5), Silent(false, 1)},
       {{FleetWarningType::DuplicateIp, {0, 1}, "2 devices have the address 10.0.0.1"},
        {FleetWarningType::NoAnswer, {1}, "receiver 10.0.0.1 did not answer"}}},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FleetWarning> warnings = FindFleetConflicts(c.members);
    // Stops here on a different count, because the loop indexes both lists with i.
    ASSERT_EQ(warnings.size(), c.warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].type, c.warnings[i].type) << i;
      EXPECT_EQ(warnings[i].members, c.warnings[i].members) << i;
      EXPECT_EQ(warnings[i].message, c.warnings[i].message) << i;
    }
  }
}

TEST(FleetConflictsTest, TypeNamesAndWarningsPerMember) {
  EXPECT_STREQ(FleetWarningTypeName(FleetWarningType::DuplicateIp), "duplicate-ip");
  EXPECT_STREQ(FleetWarningTypeName(FleetWarningType::DuplicateMac), "duplicate-mac");
  EXPECT_STREQ(FleetWarningTypeName(FleetWarningType::SharedGroup), "shared-group");
  EXPECT_STREQ(FleetWarningTypeName(FleetWarningType::NoTransmitter), "no-transmitter");
  EXPECT_STREQ(FleetWarningTypeName(FleetWarningType::NoAnswer), "no-answer");

  const std::vector<FleetMember> members = {Tx(1, 1, 5), Silent(false, 1), Rx(2, 2, 8)};
  const auto warnings = FindFleetConflicts(members);
  const auto byMember = FleetWarningsByMember(warnings, members.size());
  ASSERT_EQ(byMember.size(), 3u);
  EXPECT_EQ(byMember[0].size(), 1u);  // the address
  EXPECT_EQ(byMember[1].size(), 2u);  // the address and no answer
  ASSERT_EQ(byMember[2].size(), 1u);
  // The lists hold indexes into warnings, not the warnings themselves.
  EXPECT_EQ(warnings[static_cast<size_t>(byMember[2][0])].type, FleetWarningType::NoTransmitter);
}

NetworkAdapter Scanned(const char* name, Ipv4Address address, uint8_t prefixMaskLastByte) {
  NetworkAdapter adapter;
  adapter.name = name;
  std::copy(address.begin(), address.end(), adapter.address);
  const uint8_t mask[4] = {255, 255, 255, prefixMaskLastByte};
  std::copy(mask, mask + 4, adapter.netmask);
  adapter.up = true;
  adapter.hasBroadcast = true;
  return adapter;
}

// A device found through the limited broadcast but outside the subnet of
// every scanned adapter is named with the adapters and an address that
// would reach it; with no scanned adapter to tell by, nothing is said.
TEST(FleetConflictsTest, DeviceOutsideEveryScannedSubnet) {
  const NetworkAdapter av = Scanned("eth1", {10, 0, 0, 200}, 0);
  const NetworkAdapter wifi = Scanned("wlan0", {172, 20, 0, 9}, 0);
  FleetMember factory = Rx(1, 7, 5);
  factory.ip = {192, 168, 1, 250};
  FleetMember linkLocal = Tx(2, 8, 6);
  linkLocal.ip = {169, 254, 12, 34};
  const std::vector<FleetMember> members = {Tx(1, 1, 5), factory, linkLocal};

  auto warnings = FindFleetConflicts(members, {av});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].type, FleetWarningType::OutsideSubnet);
  EXPECT_EQ(warnings[0].members, std::vector<int>{1});
  EXPECT_EQ(warnings[0].message,
            "192.168.1.250 is outside the subnet of every scanned adapter (eth1 10.0.0.200/24); "
            "commands to it need a route: add an address in its subnet to eth1, e.g. "
            "192.168.1.251/24 if its netmask is /24");
  EXPECT_EQ(warnings[1].members, std::vector<int>{2});
  EXPECT_NE(warnings[1].message.find("e.g. 169.254.12.250/16"), std::string::npos)
      << warnings[1].message;

  // With two adapters the device could be behind either, so the text lists both and leaves the
  // choice to the reader.
  warnings = FindFleetConflicts(members, {av, wifi});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].message.find("(eth1 10.0.0.200/24, wlan0 172.20.0.9/24)"),
            std::string::npos)
      << warnings[0].message;
  EXPECT_NE(warnings[0].message.find("to the adapter it is connected to (eth1 or wlan0)"),
            std::string::npos)
      << warnings[0].message;

  EXPECT_TRUE(FindFleetConflicts(members, {}).empty());
  EXPECT_STREQ(FleetWarningTypeName(FleetWarningType::OutsideSubnet), "outside-subnet");
}

TEST(FleetRoutesTest, EachReceiverWithTheTransmittersOfItsGroup) {
  // The receiver at index 3 is in group 7 with the transmitters at 2 and 4. The one at index 5 is
  // alone in group 9 and still gets a route, with an empty list.
  const std::vector<FleetMember> members = {Tx(1, 1, 5), Rx(2, 2, 5), Tx(3, 3, 7),     Rx(4, 4, 7),
                                            Tx(5, 5, 7), Rx(6, 6, 9), Silent(false, 7)};
  const std::vector<FleetRoute> routes = FleetRoutes(members);
  ASSERT_EQ(routes.size(), 3u);  // the silent receiver has no known group
  EXPECT_EQ(routes[0].receiver, 1);
  EXPECT_EQ(routes[0].transmitters, std::vector<int>({0}));
  EXPECT_EQ(routes[1].receiver, 3);
  EXPECT_EQ(routes[1].transmitters, std::vector<int>({2, 4}));
  EXPECT_EQ(routes[2].receiver, 5);
  EXPECT_TRUE(routes[2].transmitters.empty());
}

}  // namespace
}  // namespace zentrel
