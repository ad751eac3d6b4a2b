// Routing presets: a named routing (for each receiver, by MAC address, the
// transmitter it shows, by MAC address), saved from the current routing or
// given in full, kept in the store.  Recalling one routes only the
// receivers whose group differs from their transmitter's, side by side
// through the fleet runner, and reports each receiver's outcome.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/changes/device_changes.h"
#include "server/watch/fleet_watcher.h"

namespace zentrel::server {

// A known device as routing sees it.
struct RoutingMember {
  DeviceRef ref;
  int group = -1;  // -1: never read
};

// The devices of a snapshot with the group each was last read with.
std::vector<RoutingMember> RoutingMembers(const FleetSnapshot& fleet);

// receiver MAC -> transmitter MAC
using Routing = std::map<std::string, std::string>;

// The receivers whose group a transmitter has, each to the first such
// transmitter; receivers of no transmitter's group are left out.
Routing CurrentRouting(const std::vector<RoutingMember>& members);

// {"routing": {"RX MAC": "TX MAC", ...}}; MAC addresses in any case, with
// ':' or '-'.  False with the error's words (nothing of it is kept).
bool RoutingFromJson(const nlohmann::json& body, Routing* routing, std::string* error);
nlohmann::ordered_json RoutingJson(const Routing& routing);
// The routing of a stored preset (its text is RoutingJson's).
bool StoredRouting(const std::string& text, Routing* routing, std::string* error);

// A preset's name: 1 to 64 printable characters, not only blanks.
bool ValidPresetName(const std::string& name);

// Receivers routed at once by a recall.
inline constexpr int kPresetRecallParallel = 16;

enum class RecallResult { Routed, AlreadySo, Failed };
// "routed", "already so", "failed"
const char* RecallResultWord(RecallResult result);

struct RecallRow {
  std::string receiver;     // MAC
  std::string transmitter;  // MAC
  RecallResult result = RecallResult::Failed;
  std::string words;  // "routed", "already so", or why not
};

// Routes what differs, `parallel` at once; one row per receiver of the
// routing, in its order.  The receivers as read back after their routes
// are added to *readBack (for the watcher to take in; may be null).
std::vector<RecallRow> RecallRouting(const Routing& routing,
                                     const std::vector<RoutingMember>& members,
                                     DeviceChanges* changes, const Caller& caller, int parallel,
                                     std::vector<InventoryDevice>* readBack);

// "2 routed, 1 already so, 1 failed"
std::string RecallSummary(const std::vector<RecallRow>& rows);

}  // namespace zentrel::server
