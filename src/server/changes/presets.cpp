/*
 * Converts a routing between the fleet's group numbers, a map of MAC addresses and JSON text, and
 * brings receivers to a wanted routing. A receiver belongs to the transmitter whose group number
 * equals its own; a negative group is unknown and matches nothing. MAC addresses are brought to
 * one spelling on their way into a Routing, and later lookups count on that. A recall first
 * settles which receivers need a change, then runs those routes side by side, and only afterwards
 * fills in their outcomes.
 */
#include "server/changes/presets.h"

#include <atomic>
#include <cstdint>

#include "devices/fleet_runner.h"
#include "devices/wire_text.h"

namespace zentrel::server {

namespace {

// Counted in bytes, not characters: 33 two-byte letters make 66 bytes and are refused.
constexpr size_t kPresetNameLimit = 64;

// The one spelling of a MAC address, so that a preset given with dashes or
// in lower case finds its devices; empty when it is none.
std::string CanonicalMac(const std::string& text) {
  uint8_t mac[6];
  if (!ParseMacAddress(text, mac)) return "";
  return FormatMacAddress(mac);
}

// Expects `mac` in CanonicalMac's spelling, since only the member's side is converted here. The
// result points into `members`, so it lasts only as long as that vector stays unchanged.
const RoutingMember* FindByMac(const std::vector<RoutingMember>& members, const std::string& mac,
                               DeviceKind kind) {
  for (const RoutingMember& member : members) {
    if (member.ref.kind == kind && CanonicalMac(member.ref.mac) == mac) return &member;
  }
  return nullptr;
}

}  // namespace

const char* RecallResultWord(RecallResult result) {
  switch (result) {
    case RecallResult::Routed:
      return "routed";
    case RecallResult::AlreadySo:
      return "already so";
    case RecallResult::Failed:
      return "failed";
  }
  return "failed";
}

std::vector<RoutingMember> RoutingMembers(const FleetSnapshot& fleet) {
  std::vector<RoutingMember> members;
  for (const KnownDevice& known : fleet.devices) {
    RoutingMember member;
    member.ref = known.Ref();
    const auto group = known.reading.find("group");
    // A group that is missing or no integer leaves the member at -1, which the code below treats
    // as unknown.
    if (group != known.reading.end() && group->is_number_integer())
      member.group = group->get<int>();
    members.push_back(std::move(member));
  }
  return members;
}

Routing CurrentRouting(const std::vector<RoutingMember>& members) {
  std::map<int, std::string> transmitterOfGroup;
  for (const RoutingMember& member : members) {
    // Without the check for negative groups here and below, a receiver and a transmitter that were
    // both never read would share -1 and look routed.
    if (member.ref.kind != DeviceKind::Transmitter || member.group < 0) continue;
    const std::string mac = CanonicalMac(member.ref.mac);
    // emplace keeps the entry already there, so of two transmitters in group 5 the earlier member
    // wins.
    if (!mac.empty()) transmitterOfGroup.emplace(member.group, mac);
  }
  Routing routing;
  for (const RoutingMember& member : members) {
    if (member.ref.kind != DeviceKind::Receiver || member.group < 0) continue;
    const auto transmitter = transmitterOfGroup.find(member.group);
    const std::string mac = CanonicalMac(member.ref.mac);
    if (transmitter != transmitterOfGroup.end() && !mac.empty()) routing[mac] = transmitter->second;
  }
  return routing;
}

bool RoutingFromJson(const nlohmann::json& body, Routing* routing, std::string* error) {
  // The key is checked before it is read, because operator[] on a const JSON object must not be
  // given a missing key.
  if (!body.is_object() || !body.contains("routing") || !body["routing"].is_object()) {
    *error = "a preset is {\"routing\": {\"RECEIVER MAC\": \"TRANSMITTER MAC\", ...}}";
    return false;
  }
  for (const auto& [key, value] : body.items()) {
    if (key != "routing") {
      *error = "unknown key '" + key + "' (a preset has only \"routing\")";
      return false;
    }
  }
  // Filled apart from *routing, so that an error halfway leaves the caller's routing as it was.
  Routing parsed;
  for (const auto& [receiver, transmitter] : body["routing"].items()) {
    const std::string rx = CanonicalMac(receiver);
    if (rx.empty()) {
      *error = "'" + receiver + "' is no MAC address";
      return false;
    }
    // The type comes first: get<std::string>() throws on a value that is no string.
    if (!transmitter.is_string() || CanonicalMac(transmitter.get<std::string>()).empty()) {
      *error = "the transmitter of " + receiver + " is no MAC address";
      return false;
    }
    // Two different JSON keys can spell one address, such as lower and upper case; they meet only
    // here, after conversion.
    if (!parsed.emplace(rx, CanonicalMac(transmitter.get<std::string>())).second) {
      *error = "the receiver " + receiver + " is given twice";
      return false;
    }
  }
  *routing = std::move(parsed);
  return true;
}

nlohmann::ordered_json RoutingJson(const Routing& routing) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [receiver, transmitter] : routing) json[receiver] = transmitter;
  return json;
}

bool StoredRouting(const std::string& text, Routing* routing, std::string* error) {
  // With exceptions turned off, text that does not parse gives a discarded value instead of a
  // throw.
  nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  if (stored.is_discarded()) {
    *error = "the stored preset is not JSON";
    return false;
  }
  // The stored text is only the inner object, so it is wrapped again to pass the same checks as a
  // request body.
  return RoutingFromJson(nlohmann::json{{"routing", std::move(stored)}}, routing, error);
}

bool ValidPresetName(const std::string& name) {
  if (name.empty() || name.size() > kPresetNameLimit) return false;
  bool blank = true;
  for (const char c : name) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would be refused as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (c != ' ') blank = false;
  }
  return !blank && IsValidUtf8(name) && !HasControlCharacters(name);
}

std::vector<RecallRow> RecallRouting(const Routing& routing,
                                     const std::vector<RoutingMember>& members,
                                     DeviceChanges* changes, const Caller& caller, int parallel,
                                     std::vector<InventoryDevice>* readBack) {
  std::vector<RecallRow> rows;
  // These pointers lead into `members`, which must stay unchanged until the routes have ended.
  std::vector<std::pair<const RoutingMember*, const RoutingMember*>> work;  // receiver, transmitter
  std::vector<size_t> rowOfWork;
  for (const auto& [receiverMac, transmitterMac] : routing) {
    RecallRow row{receiverMac, transmitterMac, RecallResult::Failed, ""};
    const RoutingMember* receiver = FindByMac(members, receiverMac, DeviceKind::Receiver);
    const RoutingMember* transmitter = FindByMac(members, transmitterMac, DeviceKind::Transmitter);
    if (receiver == nullptr) {
      row.words = "no known receiver has this MAC address";
    } else if (transmitter == nullptr) {
      row.words = "no known transmitter has the MAC address " + transmitterMac;
    } else if (transmitter->group < 0) {
      // Tested before the groups are compared, or two unread devices (-1 and -1) would count as
      // already routed. An unread receiver with a known transmitter is still routed.
      row.words = "the transmitter's group ID was never read";
    } else if (receiver->group == transmitter->group) {
      row.result = RecallResult::AlreadySo;
      row.words = "already so";
    } else {
      // The index the row gets when it is pushed below. If row 0 is already so and row 1 needs a
      // route, rowOfWork[0] is 1.
      rowOfWork.push_back(rows.size());
      work.emplace_back(receiver, transmitter);
    }
    rows.push_back(std::move(row));
  }
  // Sized in full before the run, so each parallel task writes only its own element and needs no
  // lock.
  std::vector<ChangeReply> replies(work.size());
  FleetRun(
      static_cast<int>(work.size()), parallel,
      [&](int index, const FleetCancel&) {
        const auto& [receiver, transmitter] = work[static_cast<size_t>(index)];
        replies[static_cast<size_t>(index)] =
            changes->Route(receiver->ref, transmitter->ref, caller);
        return replies[static_cast<size_t>(index)].status == 200 ? 0 : -1;
      },
      nullptr, nullptr);
  for (size_t i = 0; i < work.size(); ++i) {
    // Taken from failed replies too, and gathered after the run, so the tasks never share the
    // caller's vector.
    if (readBack != nullptr)
      readBack->insert(readBack->end(), replies[i].readBack.begin(), replies[i].readBack.end());
    RecallRow& row = rows[rowOfWork[i]];
    if (replies[i].status == 200) {
      row.result = RecallResult::Routed;
      row.words = "routed";
    } else if (replies[i].body.is_object() && replies[i].body.contains("error") &&
               replies[i].body["error"].is_string()) {
      // The row still holds the Failed it was created with; only its words are missing.
      row.words = replies[i].body["error"].get<std::string>();
    } else {
      row.words = "failed (" + std::to_string(replies[i].status) + ")";
    }
  }
  return rows;
}

std::string RecallSummary(const std::vector<RecallRow>& rows) {
  int routed = 0, already = 0, failed = 0;
  for (const RecallRow& row : rows) {
    switch (row.result) {
      case RecallResult::Routed:
        ++routed;
        break;
      case RecallResult::AlreadySo:
        ++already;
        break;
      case RecallResult::Failed:
        ++failed;
        break;
    }
  }
  std::string summary =
      std::to_string(routed) + " routed, " + std::to_string(already) + " already so";
  // Failures are named only when there are some: "2 routed, 0 already so" is a complete summary.
  if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
  return summary;
}

}  // namespace zentrel::server
