// The HTTP API's requests and answers, apart from the sockets: the HTTP
// server hands each request here as plain values, so that the tests and the
// fuzz target reach every check without a connection.
//
// Order of the checks: the route (404, 405), the token or the browser
// session (401, 429; 403 for a change through a session without its CSRF
// header, or a browser's from a page of another origin), the size of the
// body (411, 413), then the path's ids, the query's values and the body
// (400), then the devices named (404); only then does a request reach the
// devices (DeviceChanges).  A refusal never sends anything to a device.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/access/access_guard.h"
#include "server/access/browser_sessions.h"
#include "server/changes/device_changes.h"
#include "server/store/event_log.h"
#include "server/watch/fleet_watcher.h"

namespace zentrel::server {

// Request bodies: JSON and backup files; firmware images (held in memory
// while the upgrade starts) have their own bound.
inline constexpr size_t kMaxBodyBytes = 1u << 20;
inline constexpr size_t kMaxImageBytes = 64u << 20;
// The history a request gets at most, and by default.
inline constexpr int kMaxEventsPerRequest = 1000;
inline constexpr int kDefaultEventsPerRequest = 100;
// How many devices an upgrade runs at once, at most.
inline constexpr int kMaxUpgradeParallel = 64;
// Nesting of a JSON body, at most (no request of the API needs more than 3).
inline constexpr int kMaxJsonDepth = 16;

struct ApiRequest {
  std::string method;                                      // "GET", ...
  std::string path;                                        // decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::string authorization;
  std::string contentType;
  std::string body;
  std::string remoteAddress;
  std::string cookie;        // the Cookie header (a browser session's)
  std::string csrfToken;     // the X-CSRF-Token header
  std::string origin;        // the Origin header
  std::string secFetchSite;  // the Sec-Fetch-Site header
  std::string host;          // the Host header
  bool secure = false;       // came over HTTPS
};

struct ApiResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

enum class RouteId {
  Devices,
  Device,
  Settings,
  Reboot,
  FactoryReset,
  Routes,
  Route,
  Backup,
  Restore,
  Upgrades,
  Upgrade,
  Events,
  EventStream,
  Metrics,
  Healthz,
  OpenApi,
  Presets,
  Preset,
  PresetRecall,
  Session,
  SettingForms,
};

struct RouteSpec {
  RouteId id;
  const char* pattern;  // "/api/v1/devices/{id}/settings"
  std::vector<std::string> methods;
  bool needsToken = true;
};

// Every route the server has.
const std::vector<RouteSpec>& ApiRoutes();

struct ApiServices {
  FleetWatcher* watcher = nullptr;
  EventLog* events = nullptr;
  AccessGuard* guard = nullptr;
  DeviceChanges* changes = nullptr;
  Store* store = nullptr;  // the presets
};

// What admission found: the route and its path's values, and who asked.
struct Admission {
  const RouteSpec* route = nullptr;
  std::vector<std::string> params;
  std::string token;
  std::string tokenHash;  // the stored hash the token matched
  std::string sessionId;  // a browser session's cookie, when it came with one
};

class Api {
 public:
  explicit Api(const ApiServices& services) : services_(services) {}

  // The checks that need no body: route, method, token and the body's
  // declared length.  A refusal is set in *refusal and false returned.
  // `contentLength` < 0: none declared.
  bool Admit(const ApiRequest& request, long long contentLength, Admission* admission,
             ApiResponse* refusal);

  // A whole request (the event stream excepted: the HTTP server streams it
  // after Admit and StreamStart).
  ApiResponse Handle(const ApiRequest& request);

  // The event stream's first event number: after Last-Event-ID, or the
  // query's since, or the newest event now.  False with a 400 in *refusal
  // when either is not a number.
  // Whether what admitted a request still holds: its token is not revoked
  // and its browser session has not ended.  An event stream outlives its
  // first check.
  bool StillAdmitted(const Admission& admission);

  bool StreamStart(const ApiRequest& request, const std::string& lastEventId, int64_t* after,
                   ApiResponse* refusal);

  // An upgrade's checks that need no image: its query and the devices it
  // names (known, of its kind), so that an image is read only for an
  // upgrade that can start.  False with the refusal.
  bool CheckUpload(const ApiRequest& request, ApiResponse* refusal);

  // The browser sessions (the tests move their clock).
  BrowserSessions& Sessions() { return sessions_; }

 private:
  ApiResponse Route(const ApiRequest& request, const Admission& admission);
  ApiResponse PresetRequest(const ApiRequest& request, const Admission& admission,
                            const FleetSnapshot& fleet);
  // The device list's text, made once per snapshot: a poll makes a new
  // snapshot every few seconds, while clients may ask many times a second.
  std::string DevicesBody(const std::shared_ptr<const FleetSnapshot>& fleet);
  // Sign-in, the session's CSRF value again, sign-out.
  ApiResponse SessionRequest(const ApiRequest& request);
  // The upgrade a request asks for, but its image (a status 200 when it
  // holds); the image's presence checked only when `withImage`.
  ApiResponse UpgradeRefusal(const ApiRequest& request, const FleetSnapshot& fleet, bool withImage,
                             UpgradeRequest* upgrade);
  // The browser session of the request's cookie, while its token holds;
  // false (and the session ended) otherwise.
  bool SessionOf(const ApiRequest& request, BrowserSession* session);

  ApiServices services_;
  BrowserSessions sessions_;
  std::mutex cacheLock_;
  std::shared_ptr<const FleetSnapshot> cachedFleet_;
  std::string cachedDevices_;
};

// {"error": "words"} with the status.
ApiResponse ErrorResponse(int status, const std::string& words);
// One event as the stream sends it: "id: N\nevent: WHAT\ndata: JSON\n\n".
std::string StreamEventText(const StoredEvent& event);

// The Prometheus text of a snapshot.
std::string MetricsText(const FleetSnapshot& snapshot);
// The OpenAPI 3 document of the routes.
const nlohmann::ordered_json& OpenApiDocument();

}  // namespace zentrel::server
