/*
 * Runs a fixed series of passes over one member list and collects a warning for each problem
 * found. The address, MAC and group passes pair a value with a member index and let SameKeyGroups
 * gather the repeats; the others test members one at a time. Order matters in two places: shared
 * addresses must be known before MACs are compared, and transmitter groups before receivers are
 * checked. Warnings refer to members by index, so they hold only for the list they were made from.
 */
#include "devices/fleet_conflicts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "devices/wire_text.h"
#include "discovery/reach_check.h"
#include "link/adapters.h"

namespace zentrel {

namespace {

// With three indexes the separator is ", " before the second and " and " before the last, giving
// "A, B and C"; a single index gives the bare address.
std::string Join(const std::vector<FleetMember>& members, const std::vector<int>& indexes) {
  std::string text;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) text += i + 1 == indexes.size() ? " and " : ", ";
    text += FormatDottedQuad(members[static_cast<size_t>(indexes[i])].ip);
  }
  return text;
}

// Groups of two or more members with the same key, in the order of their
// first member.
template <typename Key>
std::vector<std::vector<int>> SameKeyGroups(const std::vector<std::pair<Key, int>>& keyed) {
  // The map gathers equal keys, and since callers add indexes in rising order, each group comes
  // out ascending.
  std::map<Key, std::vector<int>> byKey;
  for (const auto& [key, index] : keyed) byKey[key].push_back(index);
  std::vector<std::vector<int>> groups;
  for (auto& [key, indexes] : byKey) {
    if (indexes.size() > 1) groups.push_back(indexes);
  }
  // The map yields groups in key order, so they are sorted again by content. An index belongs to
  // one group only, so the first index decides: {1,3} and {0,2} become {0,2}, {1,3}.
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace

const char* FleetWarningTypeName(FleetWarningType type) {
  switch (type) {
    case FleetWarningType::DuplicateIp:
      return "duplicate-ip";
    case FleetWarningType::DuplicateMac:
      return "duplicate-mac";
    case FleetWarningType::SharedGroup:
      return "shared-group";
    case FleetWarningType::NoTransmitter:
      return "no-transmitter";
    case FleetWarningType::NoAnswer:
      return "no-answer";
    case FleetWarningType::OutsideSubnet:
      return "outside-subnet";
  }
  return "unknown";
}

std::vector<FleetWarning> FindFleetConflicts(const std::vector<FleetMember>& members) {
  return FindFleetConflicts(members, LinkScannedAdapters());
}

std::vector<FleetWarning> FindFleetConflicts(const std::vector<FleetMember>& members,
                                             const std::vector<NetworkAdapter>& scanned) {
  std::vector<FleetWarning> warnings;
  const int count = static_cast<int>(members.size());

  std::vector<std::pair<Ipv4Address, int>> byIp;
  for (int i = 0; i < count; ++i) byIp.emplace_back(members[static_cast<size_t>(i)].ip, i);
  std::set<Ipv4Address> sharedIps;
  for (const std::vector<int>& same : SameKeyGroups(byIp)) {
    const auto& ip = members[static_cast<size_t>(same[0])].ip;
    sharedIps.insert(ip);
    warnings.push_back(
        {FleetWarningType::DuplicateIp, same,
         std::to_string(same.size()) + " devices have the address " + FormatDottedQuad(ip)});
  }

  // Devices behind one address answer as one: whichever answered gave its
  // MAC address to all of them, which says nothing about a second MAC.
  std::vector<std::pair<MacAddress, int>> byMac;
  // Only shared addresses enter this set. If members 0 and 1 share an address, 0 alone supplies a
  // MAC; member 2 at another address with that same MAC then gives the group {0,2}, not {0,1,2}.
  std::set<Ipv4Address> macTaken;
  for (int i = 0; i < count; ++i) {
    const FleetMember& member = members[static_cast<size_t>(i)];
    if (!member.answered || !member.mac) continue;
    if (sharedIps.count(member.ip) != 0 && !macTaken.insert(member.ip).second) continue;
    byMac.emplace_back(*member.mac, i);
  }
  for (const std::vector<int>& same : SameKeyGroups(byMac)) {
    warnings.push_back({FleetWarningType::DuplicateMac, same,
                        Join(members, same) + " have the MAC address " +
                            FormatMacAddress(*members[static_cast<size_t>(same[0])].mac)});
  }

  // Both containers are filled in one pass: the pairs find transmitters that clash, the set
  // answers the receiver check below.
  std::vector<std::pair<uint16_t, int>> txGroups;
  std::set<uint16_t> transmitterGroups;
  for (int i = 0; i < count; ++i) {
    const FleetMember& member = members[static_cast<size_t>(i)];
    if (!member.transmitter || !member.answered || !member.group) continue;
    txGroups.emplace_back(*member.group, i);
    transmitterGroups.insert(*member.group);
  }
  for (const std::vector<int>& same : SameKeyGroups(txGroups)) {
    warnings.push_back({FleetWarningType::SharedGroup, same,
                        "transmitters " + Join(members, same) + " share group ID " +
                            std::to_string(*members[static_cast<size_t>(same[0])].group)});
  }

  for (int i = 0; i < count; ++i) {
    const FleetMember& member = members[static_cast<size_t>(i)];
    if (member.transmitter || !member.answered || !member.group) continue;
    if (transmitterGroups.count(*member.group) != 0) continue;
    warnings.push_back({FleetWarningType::NoTransmitter,
                        {i},
                        "receiver " + FormatDottedQuad(member.ip) + " has group ID " +
                            std::to_string(*member.group) + ", which no transmitter has"});
  }

  for (int i = 0; i < count; ++i) {
    const FleetMember& member = members[static_cast<size_t>(i)];
    if (member.answered) continue;
    warnings.push_back({FleetWarningType::NoAnswer,
                        {i},
                        std::string(member.transmitter ? "transmitter " : "receiver ") +
                            FormatDottedQuad(member.ip) + " did not answer"});
  }

  // Members at one address would give the same sentence, so only the first of them is checked and
  // named.
  std::set<Ipv4Address> outsideWarned;
  for (int i = 0; i < count; ++i) {
    const FleetMember& member = members[static_cast<size_t>(i)];
    if (!outsideWarned.insert(member.ip).second) continue;
    const std::string outside = OutsideSubnetWarning(member.ip.data(), scanned);
    if (!outside.empty()) warnings.push_back({FleetWarningType::OutsideSubnet, {i}, outside});
  }
  return warnings;
}

// Turns the warning-to-members lists around. Warnings {0,2} and {2} with three members give {0},
// {} and {0,1}; each list is ascending because warnings are walked in order. Indexes outside
// memberCount are passed over.
std::vector<std::vector<int>> FleetWarningsByMember(const std::vector<FleetWarning>& warnings,
                                                    size_t memberCount) {
  std::vector<std::vector<int>> byMember(memberCount);
  for (size_t w = 0; w < warnings.size(); ++w) {
    for (int member : warnings[w].members) {
      if (member >= 0 && static_cast<size_t>(member) < memberCount) {
        byMember[static_cast<size_t>(member)].push_back(static_cast<int>(w));
      }
    }
  }
  return byMember;
}

}  // namespace zentrel
