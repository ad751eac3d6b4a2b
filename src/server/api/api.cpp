/*
 * Answers the HTTP API from one table of routes. Admit comes first: it matches path and method,
 * checks the browser session or bearer token and bounds the body, and leaves the route, the path's
 * values and the token's name in an Admission. Route works from that Admission: it checks query
 * and path values, takes one snapshot of the fleet for the whole request and passes changes to
 * services_.changes. Handle joins the two for a request whose body is in memory. CheckUpload and
 * StreamStart do the early checks of an upload and of an event stream, and StillAdmitted asks
 * again later whether an admission holds.
 */
#include "server/api/api.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "devices/device_words.h"
#include "devices/fleet_inventory.h"
#include "devices/json_text.h"
#include "devices/wire_text.h"
#include "link/address_text.h"
#include "server/changes/change_replies.h"
#include "server/changes/presets.h"
#include "server/changes/setting_forms.h"
#include "server/watch/device_lookup.h"

namespace zentrel::server {

namespace {

using Json = nlohmann::ordered_json;

// Counted in bytes, for device ids and job ids alike, so an id of two-byte UTF-8 characters may
// have at most 32 of them.
constexpr size_t kMaxIdBytes = 64;
// Counts the targets as written: the check in UpgradeRefusal runs before repeated devices are
// dropped.
constexpr size_t kMaxTargets = 1024;

// Leaves contentType at its default, which the metrics route replaces. The closing line break and
// the indented layout are repeated in Route's `reply`, so answers of both kinds look alike.
ApiResponse JsonResponse(int status, const Json& body) {
  ApiResponse response;
  response.status = status;
  response.body = JsonText(body, JsonLayout::Indented) + "\n";
  return response;
}

// Splits at each '/' after the first and keeps empty parts: "/a/b" gives {"a", "b"} and "/a/"
// gives {"a", ""}. A trailing slash therefore makes a path one segment longer than its pattern,
// and it does not match. Nothing is percent-decoded here.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 1;
  if (path.empty() || path[0] != '/') return {"\x01"};  // matches no route
  // With `<=` the empty part after a trailing slash is still taken: in "/a/" the start reaches 3,
  // which is the size, and substr gives "". The same holds for "/" alone.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// The route whose pattern the path matches, its {values} in *params.
const RouteSpec* MatchRoute(const std::string& path, std::vector<std::string>* params) {
  // The first pattern that fits wins. No two patterns in the table fit the same path, so its order
  // does not matter until one is added that overlaps another, such as a {value} beside a fixed
  // word.
  const std::vector<std::string> segments = Segments(path);
  for (const RouteSpec& route : ApiRoutes()) {
    const std::vector<std::string> pattern = Segments(route.pattern);
    if (pattern.size() != segments.size()) continue;
    // Gathered apart from *params, so a pattern that fits halfway and then fails leaves nothing
    // behind for the next one.
    std::vector<std::string> values;
    bool match = true;
    for (size_t i = 0; i < pattern.size() && match; ++i) {
      if (!pattern[i].empty() && pattern[i].front() == '{') {
        // A {value} must not be empty: "/api/v1/devices/" ends as a 404 here instead of reaching
        // the id checks with "".
        match = !segments[i].empty();
        values.push_back(segments[i]);
      } else {
        match = pattern[i] == segments[i];
      }
    }
    if (match) {
      *params = std::move(values);
      return &route;
    }
  }
  return nullptr;
}

// Chooses between the two body limits in Admit: kMaxImageBytes for this route, whose body is a
// firmware image, and kMaxBodyBytes for the others.
bool IsUpload(RouteId id) { return id == RouteId::Upgrades; }

// Control characters are refused because an id is quoted in error texts; spaces and non-ASCII
// characters pass. This checks the form alone, and ResolveDevice decides whether such a device
// exists.
bool ValidDeviceId(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes || !IsValidUtf8(id)) return false;
  // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
  // negative there and count as below 0x20.
  return std::none_of(id.begin(), id.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Compares against ASCII ranges and not with isalnum, so the locale has no say in what passes.
bool ValidJobId(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Decimal digits only, within [minimum, maximum].
bool ParseQueryNumber(const std::string& text, long long minimum, long long maximum,
                      long long* value) {
  // Eighteen digits reach 999999999999999999 at most, which fits a long long, so from_chars below
  // cannot overflow and its result needs no check. A sign, a space or an empty text is refused;
  // leading zeros pass ("007" is 7). On false, *value keeps what it held.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long long parsed = 0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (parsed < minimum || parsed > maximum) return false;
  *value = parsed;
  return true;
}

// The query's values by name: only the names given are allowed, each once.
bool QueryValues(const ApiRequest& request, const std::set<std::string>& allowed,
                 std::map<std::string, std::string>* values, std::string* error) {
  // An unknown name is an error and is not skipped: a misspelt "dryrun=1" would otherwise turn a
  // trial into a real change.
  for (const auto& [name, value] : request.query) {
    if (!allowed.count(name)) {
      *error = "unknown query parameter '" + name + "'";
      return false;
    }
    // emplace does not replace an earlier value, so its false result is what shows the repeated
    // name.
    if (!values->emplace(name, value).second) {
      *error = "the query parameter '" + name + "' is given twice";
      return false;
    }
  }
  return true;
}

// The body as JSON, refused when it is not JSON, too deeply nested or not
// an object.
bool JsonBody(const std::string& body, bool emptyIsObject, nlohmann::json* parsed,
              std::string* error) {
  // emptyIsObject is for routes whose body may be left out (reboot, factory reset, saving a
  // preset). Without it an empty body goes to the parser and comes back as not valid JSON.
  if (body.empty() && emptyIsObject) {
    *parsed = nlohmann::json::object();
    return true;
  }
  // Returning false from the callback discards a value but does not say why, so the flag keeps the
  // reason. The last argument of parse turns exceptions off: broken text gives a discarded value
  // instead of a throw.
  bool tooDeep = false;
  *parsed = nlohmann::json::parse(
      body,
      [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  // Asked before the other two checks, since a document with discarded parts can otherwise look
  // like broken JSON or like something that is not an object.
  if (tooDeep) {
    *error = "the body is nested too deeply";
    return false;
  }
  if (parsed->is_discarded()) {
    *error = "the body is not valid JSON";
    return false;
  }
  if (!parsed->is_object()) {
    *error = "the body must be a JSON object";
    return false;
  }
  return true;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F are where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The media type of a Content-Type, lower-case, without its parameters.
std::string MediaType(const std::string& contentType) {
  // With no ';' find gives npos and substr takes the whole text. "Application/JSON ;
  // charset=utf-8" becomes "application/json ", and the trimming below removes the blank.
  std::string type = Lower(contentType.substr(0, contentType.find(';')));
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (!type.empty() && blank(type.back())) type.pop_back();
  const auto start = std::find_if_not(type.begin(), type.end(), blank);
  return std::string(start, type.end());
}

// "scheme://host[:port]" in lower case, the scheme's default port left out
// (a browser leaves it out of Origin and of Host alike, but not every
// client does).
std::string OriginText(const std::string& scheme, const std::string& hostAndPort) {
  std::string text = Lower(scheme + "://" + hostAndPort);
  const std::string port = scheme == "https" ? ":443" : ":80";
  // The colon is part of the ending compared, so ":8443" is not mistaken for ":443".
  if (text.size() > port.size() && text.compare(text.size() - port.size(), port.size(), port) == 0)
    text.resize(text.size() - port.size());
  return text;
}

// Whether a request a browser sent came from the server's own pages: the
// browser says so in Sec-Fetch-Site, or its Origin is the server's own
// (the scheme and the Host it was asked at).  A page of another site can
// make a browser send a form, with the cookie, but can set neither header.
bool FromOwnPages(const ApiRequest& request) {
  // "none" is what a browser sends when the user opened the address directly, with no page behind
  // the request. Other words, and a missing header, leave the decision to Origin below.
  const std::string site = Lower(request.secFetchSite);
  if (site == "same-origin" || site == "none") return true;
  // With nothing to compare the answer is no, so a client that uses the cookie for a change must
  // send one of the two headers.
  if (request.origin.empty() || request.host.empty()) return false;
  const std::string scheme = request.secure ? "https" : "http";
  const std::string origin = Lower(request.origin);
  // Besides telling http from https, this makes the substr below start within the text. An Origin
  // of "null" fails here.
  if (origin.rfind(scheme + "://", 0) != 0) return false;
  return OriginText(scheme, origin.substr(scheme.size() + 3)) == OriginText(scheme, request.host);
}

// dry_run=1|true|0|false, when given.
bool DryRunOf(std::map<std::string, std::string>& query, bool* dryRun) {
  // Without the parameter *dryRun is left alone; the callers set it to false beforehand, so
  // leaving it out means a real change. Another word, such as "yes", returns false and becomes a
  // 400.
  if (!query.count("dry_run")) return true;
  const std::string value = Lower(query["dry_run"]);
  *dryRun = value == "1" || value == "true";
  return *dryRun || value == "0" || value == "false";
}

// An event kind's word: lower-case letters and '-', as the kinds are.
bool ValidEventKind(const std::string& what) {
  return !what.empty() && what.size() <= 32 && std::all_of(what.begin(), what.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Starts from a copy of the reading and then sets three members, which replace members of the same
// name in it. The ordered JSON type keeps the reading's members first.
Json DeviceApiJson(const KnownDevice& known) {
  Json json = known.reading;
  json["key"] = known.key;
  json["status"] = PresenceWord(known.presence);
  // Zero or less stands for no time known and becomes null, where IsoTime would give a date around
  // 1970.
  json["last_seen"] = known.lastSeenMs > 0 ? Json(IsoTime(known.lastSeenMs)) : Json(nullptr);
  return json;
}

// The short form used in the list of routes; a reading without a name gives a null name and keeps
// the member in place.
Json DeviceBrief(const KnownDevice& known) {
  return Json{{"key", known.key},
              {"ip", FormatDottedQuad(known.device.found.deviceIp)},
              {"name", known.reading.value("name", Json())}};
}

// Takes each device of the snapshot whatever its presence, so a backup or restore is also asked
// for devices that are offline.
std::vector<DeviceRef> AllRefs(const FleetSnapshot& fleet) {
  std::vector<DeviceRef> refs;
  for (const KnownDevice& known : fleet.devices) refs.push_back(known.Ref());
  return refs;
}

}  // namespace

// Built on the first call and not changed afterwards, which keeps the pointers valid that
// MatchRoute hands out and Admission holds. HEAD is not listed because Admit treats it as GET. The
// closing `false` of two entries means that Admit asks for no token there.
const std::vector<RouteSpec>& ApiRoutes() {
  static const std::vector<RouteSpec> routes = {
      {RouteId::Devices, "/api/v1/devices", {"GET"}},
      {RouteId::Device, "/api/v1/devices/{id}", {"GET"}},
      {RouteId::Settings, "/api/v1/devices/{id}/settings", {"PATCH"}},
      {RouteId::Reboot, "/api/v1/devices/{id}/reboot", {"POST"}},
      {RouteId::FactoryReset, "/api/v1/devices/{id}/factory-reset", {"POST"}},
      {RouteId::Routes, "/api/v1/routes", {"GET"}},
      {RouteId::Route, "/api/v1/routes/{rx}", {"PUT"}},
      {RouteId::Backup, "/api/v1/backup", {"GET"}},
      {RouteId::Restore, "/api/v1/restore", {"POST"}},
      {RouteId::Upgrades, "/api/v1/upgrades", {"POST"}},
      {RouteId::Upgrade, "/api/v1/upgrades/{job}", {"GET", "DELETE"}},
      {RouteId::Presets, "/api/v1/presets", {"GET"}},
      {RouteId::Preset, "/api/v1/presets/{name}", {"GET", "PUT", "DELETE"}},
      {RouteId::PresetRecall, "/api/v1/presets/{name}/recall", {"POST"}},
      {RouteId::Events, "/api/v1/events", {"GET"}},
      {RouteId::EventStream, "/api/v1/events/stream", {"GET"}},
      {RouteId::OpenApi, "/api/v1/openapi.json", {"GET"}},
      {RouteId::Metrics, "/metrics", {"GET"}},
      {RouteId::Healthz, "/healthz", {"GET"}, false},
      // Signing in takes the token in the body; the session's own checks
      // are the route's.
      {RouteId::Session, "/api/v1/session", {"GET", "POST", "DELETE"}, false},
      {RouteId::SettingForms, "/api/v1/settings", {"GET"}},
  };
  return routes;
}

// Errors made here share the body {"error": words}; headers such as Allow or Retry-After are added
// by the caller.
ApiResponse ErrorResponse(int status, const std::string& words) {
  return JsonResponse(status, Json{{"error", words}});
}

// One server-sent event, ended by the blank line. The data has to stay on a single line, since a
// line break would end the field, so the indented layout is not used. A browser sends the last id
// back as Last-Event-ID when it reconnects, and StreamStart reads it.
std::string StreamEventText(const StoredEvent& event) {
  return "id: " + std::to_string(event.id) + "\nevent: " + event.what +
         "\ndata: " + JsonText(EventJson(event)) + "\n\n";
}

// The order of the checks decides what a request with several faults is told: 404, 405, the wrong
// page, the credentials, then the size. contentLength is a parameter of its own so that the size
// can be judged before the body is in the request. On false *refusal is filled, and *admission may
// be filled in part.
bool Api::Admit(const ApiRequest& request, long long contentLength, Admission* admission,
                ApiResponse* refusal) {
  admission->route = MatchRoute(request.path, &admission->params);
  const RouteSpec* route = admission->route;
  if (route == nullptr) {
    *refusal = ErrorResponse(404, "no such resource: " + request.path);
    return false;
  }
  // HEAD passes wherever GET does, and counts as a reading request in the checks below, so it
  // needs no CSRF value.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  if (std::find(route->methods.begin(), route->methods.end(), method) == route->methods.end()) {
    // For a preset this gives "GET, PUT, DELETE", used both in the error's words and in the Allow
    // header that HTTP asks for with a 405.
    std::string allow;
    for (const std::string& m : route->methods) allow += (allow.empty() ? "" : ", ") + m;
    *refusal = ErrorResponse(405, request.method + " is not allowed here (allowed: " + allow + ")");
    refusal->headers.emplace_back("Allow", allow);
    return false;
  }
  // An Authorization header takes precedence: when both are sent, the bearer token is judged and
  // the cookie is ignored.
  const bool sessionOnly =
      request.authorization.empty() && !SessionCookieOf(request.cookie).empty();
  // A browser sends its cookie whichever page made the request, and another
  // site's page can make it post a form (signing it in with that site's
  // token, too): a change through a session, and a browser's sign-in, must
  // come from the server's own pages.  A bearer token is never sent by a
  // browser of itself, so a request with one is not a browser's doing.
  const bool signIn = route->id == RouteId::Session && method == "POST";
  // A client that sends neither header, as command-line tools commonly do, is not held to the page
  // check when it signs in.
  const bool fromBrowser = !request.origin.empty() || !request.secFetchSite.empty();
  if (method != "GET" && (sessionOnly || (signIn && fromBrowser)) && !FromOwnPages(request)) {
    *refusal = ErrorResponse(403,
                             "a browser's change must come from this server's own pages (the "
                             "Origin or Sec-Fetch-Site header says otherwise); nothing was done");
    return false;
  }
  if (route->needsToken && sessionOnly) {
    // A browser's session: the cookie comes with every request the browser
    // makes, so a change must also prove it comes from the page.
    BrowserSession session;
    // False also when the session exists but its token is no longer held; SessionOf then ends it.
    if (!SessionOf(request, &session)) {
      *refusal = ErrorResponse(401, "the browser session has ended or is not known; sign in again");
      // Makes the browser drop the dead cookie, which it would otherwise send again with later
      // requests.
      refusal->headers.emplace_back("Set-Cookie", ClearedSessionCookie(request.secure));
      return false;
    }
    // Reading needs no proof, because another site's page can cause a GET but cannot read its
    // answer.
    if (method != "GET" && !CsrfMatches(request.csrfToken, session.csrf)) {
      *refusal = ErrorResponse(
          403,
          "a change through a browser session needs its X-CSRF-Token header; nothing was done");
      return false;
    }
    admission->token = session.token;
    admission->tokenHash = session.tokenHash;
    // Filled for sessions and left empty for bearer tokens; StillAdmitted tells the two apart by
    // this.
    admission->sessionId = SessionCookieOf(request.cookie);
  } else if (route->needsToken) {
    const AccessDecision decision =
        services_.guard->Check(request.authorization, request.remoteAddress);
    if (decision.status != 200) {
      *refusal = ErrorResponse(decision.status, decision.error);
      // Names the scheme a client should use. A wait is passed on only when the guard asks for
      // one, so Retry-After is not sent with a zero.
      if (decision.status == 401) refusal->headers.emplace_back("WWW-Authenticate", "Bearer");
      if (decision.retryAfterSeconds > 0) {
        refusal->headers.emplace_back("Retry-After", std::to_string(decision.retryAfterSeconds));
      }
      return false;
    }
    admission->token = decision.token;
    admission->tokenHash = decision.tokenHash;
  }
  // The announced length and the bytes in hand are both tested, as a caller may have just one of
  // them. The limit is cast to signed because a contentLength of -1, compared as unsigned, would
  // become a huge number and be refused.
  const size_t limit = IsUpload(route->id) ? kMaxImageBytes : kMaxBodyBytes;
  if (contentLength > static_cast<long long>(limit) || request.body.size() > limit) {
    *refusal = ErrorResponse(413, "the body is larger than " + std::to_string(limit) + " bytes");
    return false;
  }
  return true;
}

// Expects the whole body in the request and uses its size as the announced length. A false from
// Admit ends the matter with the refusal it filled in.
ApiResponse Api::Handle(const ApiRequest& request) {
  Admission admission;
  ApiResponse refusal;
  if (!Admit(request, static_cast<long long>(request.body.size()), &admission, &refusal))
    return refusal;
  // Comes after Admit, so a caller without a valid token gets the 401 and not this hint.
  if (admission.route->id == RouteId::EventStream) {
    return ErrorResponse(400, "the event stream is served over a streaming connection only");
  }
  ApiResponse response = Route(request, admission);
  // Cleared after the normal work, so HEAD has the status and the headers that GET would have.
  if (request.method == "HEAD") response.body.clear();
  return response;
}

// For answers that go on after Admit, such as an event stream: a token revoked or a session ended
// in the meantime gives false. Finding the session also counts as using it, so each call puts off
// its idle limit, though not its whole lifetime.
bool Api::StillAdmitted(const Admission& admission) {
  if (admission.route == nullptr || !admission.route->needsToken) return true;
  if (!admission.sessionId.empty()) {
    BrowserSession session;
    if (!sessions_.Find(admission.sessionId, &session)) return false;
  }
  return services_.guard->StillHeld(admission.token, admission.tokenHash);
}

// Ties a session to its token: both must still be there, and a session whose token is gone is
// ended on the spot. *session may be filled even when the result is false, so the result has to be
// tested first.
bool Api::SessionOf(const ApiRequest& request, BrowserSession* session) {
  const std::string id = SessionCookieOf(request.cookie);
  if (!sessions_.Find(id, session)) return false;
  if (services_.guard->StillHeld(session->token, session->tokenHash)) return true;
  sessions_.End(id);  // its token was revoked
  return false;
}

// Admit asks no token on this route, so each method does its own checks. POST trades a token for a
// session, DELETE ends the session, and GET tells a reloaded page its CSRF value again, which it
// cannot get from the cookie.
ApiResponse Api::SessionRequest(const ApiRequest& request) {
  if (request.method == "POST") {
    // A form of another site's page can post text/plain without asking
    // first; it cannot post JSON.
    if (MediaType(request.contentType) != "application/json") {
      return ErrorResponse(415, "signing in takes a JSON body (Content-Type: application/json)");
    }
    nlohmann::json body;
    std::string error;
    if (!JsonBody(request.body, false, &body, &error)) return ErrorResponse(400, error);
    // contains is asked first because operator[] on an object that is not const would add the
    // missing member.
    if (!body.contains("token") || !body["token"].is_string()) {
      return ErrorResponse(400, "the body must be {\"token\": \"zt_...\"}");
    }
    // The checks of a bearer token, with their wait after failures and
    // their events.
    const AccessDecision decision =
        services_.guard->Check("Bearer " + body["token"].get<std::string>(), request.remoteAddress);
    // The guard's status and words go through unchanged, its wait included, so signing in here is
    // answered like a wrong bearer token.
    if (decision.status != 200) {
      ApiResponse refusal = ErrorResponse(decision.status, decision.error);
      if (decision.retryAfterSeconds > 0) {
        refusal.headers.emplace_back("Retry-After", std::to_string(decision.retryAfterSeconds));
      }
      return refusal;
    }
    const BrowserSession session = sessions_.Create(decision.token, decision.tokenHash);
    ApiResponse response = JsonResponse(200, Json{{"name", session.token}, {"csrf", session.csrf}});
    // The two halves travel apart: the id only in the cookie, out of reach of scripts, and the
    // CSRF value only in the body, where the page's script reads it.
    response.headers.emplace_back("Set-Cookie", SessionCookie(session.id, request.secure));
    // The body holds the CSRF value, which must not stay in a cache.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
  }
  BrowserSession session;
  const bool found = SessionOf(request, &session);
  if (request.method == "DELETE") {
    if (found) {
      // Admit compares the CSRF value only on routes that need a token, and this is not one of
      // them, so signing out compares it here.
      if (!CsrfMatches(request.csrfToken, session.csrf)) {
        return ErrorResponse(403, "signing out needs the session's X-CSRF-Token header");
      }
      sessions_.End(SessionCookieOf(request.cookie));
    }
    // Signed out either way: a session that already ended needs no more.
    ApiResponse response = JsonResponse(200, Json{{"signed_out", true}});
    response.headers.emplace_back("Set-Cookie", ClearedSessionCookie(request.secure));
    return response;
  }
  if (!found) {
    ApiResponse refusal = ErrorResponse(401, "no browser session; sign in with a token");
    // Only a request that brought a cookie gets one cleared; a browser that had none is just told
    // to sign in.
    if (!SessionCookieOf(request.cookie).empty())
      refusal.headers.emplace_back("Set-Cookie", ClearedSessionCookie(request.secure));
    return refusal;
  }
  ApiResponse response = JsonResponse(200, Json{{"name", session.token}, {"csrf", session.csrf}});
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Finds the event number after which a stream begins. Last-Event-ID goes before `since`: a browser
// that reconnects repeats its first address, so with since=10 and 25 as the last event received it
// must go on after 25. With neither, the stream begins after the newest event.
bool Api::StreamStart(const ApiRequest& request, const std::string& lastEventId, int64_t* after,
                      ApiResponse* refusal) {
  std::map<std::string, std::string> query;
  std::string error;
  long long number = 0;
  if (!QueryValues(request, {"since"}, &query, &error)) {
    *refusal = ErrorResponse(400, error);
    return false;
  }
  if (!lastEventId.empty()) {
    // INT64_MAX / 2 has 19 digits and ParseQueryNumber takes at most 18, so the number of digits
    // is the tighter bound here and wherever this maximum is used.
    if (!ParseQueryNumber(lastEventId, 0, INT64_MAX / 2, &number)) {
      *refusal = ErrorResponse(400, "Last-Event-ID must be an event number");
      return false;
    }
    *after = number;
    return true;
  }
  if (query.count("since")) {
    if (!ParseQueryNumber(query["since"], 0, INT64_MAX / 2, &number)) {
      *refusal = ErrorResponse(400, "since must be an event number");
      return false;
    }
    *after = number;
    return true;
  }
  *after = services_.events->LastId();
  return true;
}

namespace {

// The routing is stored as text and parsed again so that it appears as nested JSON and not as a
// quoted string. The parse is told not to throw.
Json PresetJson(const StoredPreset& preset) {
  return Json{{"name", preset.name},
              {"routing", Json::parse(preset.routing, nullptr, false)},
              {"saved", preset.savedMs > 0 ? Json(IsoTime(preset.savedMs)) : Json(nullptr)}};
}

}  // namespace

// GET, PUT (an empty object saves the current routing) and DELETE of one
// preset; each save and delete is an event.
ApiResponse Api::PresetRequest(const ApiRequest& request, const Admission& admission,
                               const FleetSnapshot& fleet) {
  // Route has checked the name with ValidPresetName before it calls this, and the pattern of the
  // route guarantees that params[0] is there.
  const std::string& name = admission.params[0];
  StoredPreset preset;
  // Read before anything changes, since the events below also carry the preset as it was.
  const bool exists = services_.store->GetPreset(name, &preset);
  if (request.method == "GET" || request.method == "HEAD") {
    if (!exists) return ErrorResponse(404, "no preset is named '" + name + "'");
    return JsonResponse(200, PresetJson(preset));
  }
  if (request.method == "DELETE") {
    // DeletePreset can still fail after the read, for instance when another request deleted the
    // preset in between; the answer is the same 404.
    if (!exists || !services_.store->DeletePreset(name))
      return ErrorResponse(404, "no preset is named '" + name + "'");
    // The preset as it was goes in the first of the two texts and the preset as it is now in the
    // second. An empty second text marks a deletion, an empty first one a new preset.
    services_.events->Add(StoredEvent{0, 0, "", kEventPresetDeleted, JsonText(PresetJson(preset)),
                                      "", admission.token});
    return JsonResponse(200, Json{{"deleted", name}});
  }
  nlohmann::json body;
  std::string error;
  if (!JsonBody(request.body, true, &body, &error)) return ErrorResponse(400, error);
  Routing routing;
  // True both for "{}" and for a body left out, which JsonBody turned into an object.
  if (body.empty()) {
    routing = CurrentRouting(RoutingMembers(fleet));
  } else if (!RoutingFromJson(body, &routing, &error)) {
    return ErrorResponse(400, error);
  }
  // Stores the routing as RoutingJson writes it, not the client's own text, so spacing and the
  // like in the request do not reach the store.
  StoredPreset saved{name, JsonText(RoutingJson(routing)), NowMs()};
  if (!services_.store->PutPreset(saved))
    return ErrorResponse(500, "the preset could not be stored");
  // Added only once the store has accepted the preset, so a failed save leaves no event.
  services_.events->Add(StoredEvent{0, 0, "", kEventPresetSaved,
                                    exists ? JsonText(PresetJson(preset)) : "",
                                    JsonText(PresetJson(saved)), admission.token});
  return JsonResponse(200, PresetJson(saved));
}

// Renders the list once per snapshot and hands out the kept text until the watcher has a new one.
// This works because a snapshot is const: the same pointer means the same content.
std::string Api::DevicesBody(const std::shared_ptr<const FleetSnapshot>& fleet) {
  {
    std::lock_guard<std::mutex> guard(cacheLock_);
    if (cachedFleet_ == fleet) return cachedDevices_;
  }
  // Rendered without the lock, so requests that find the cache filled do not wait for it. Two
  // requests may render the same snapshot at once, and the later one simply stores its text over
  // the other's.
  Json json;
  json["devices"] = Json::array();
  for (const KnownDevice& known : fleet->devices) json["devices"].push_back(DeviceApiJson(known));
  json["warnings"] = fleet->warnings;
  // So that a browser draws the desktop program's table, not one of its own.
  json["columns"] = InventoryColumnsJson();
  json["words"] = DeviceWordsJson();
  std::string body = JsonResponse(200, json).body;
  std::lock_guard<std::mutex> guard(cacheLock_);
  // Holding the shared_ptr and not a bare address keeps the snapshot alive, so a later one cannot
  // get the same address and be taken for it. Both members change under one lock, which keeps the
  // text with its snapshot.
  cachedFleet_ = fleet;
  cachedDevices_ = body;
  return body;
}

// Runs the checks that do not need the image, so an upload can be refused before its bytes arrive.
// Route runs them again with the image, against the fleet as it is by then. A status of 200 means
// there is no refusal.
bool Api::CheckUpload(const ApiRequest& request, ApiResponse* refusal) {
  UpgradeRequest upgrade;
  *refusal = UpgradeRefusal(request, *services_.watcher->Snapshot(), false, &upgrade);
  return refusal->status == 200;
}

// Fills *upgrade while it checks, so after a refusal it may be half filled and must not be used.
// `withImage` is false while the body has not been received. The caller puts the image in.
ApiResponse Api::UpgradeRefusal(const ApiRequest& request, const FleetSnapshot& fleet,
                                bool withImage, UpgradeRequest* upgrade) {
  std::map<std::string, std::string> query;
  std::string error;
  if (!QueryValues(request, {"kind", "targets", "parallel"}, &query, &error)) {
    return ErrorResponse(400, error);
  }
  const std::string kind = query.count("kind") ? query["kind"] : "";
  if (kind != "tx" && kind != "rx" && kind != "encoder") {
    return ErrorResponse(400, "kind must be tx, rx or encoder (a transmitter's encoder firmware)");
  }
  // The encoder is a part of a transmitter: "encoder" gives the Transmitter kind with the flag
  // set, "tx" the same kind without it.
  upgrade->kind = kind == "rx" ? DeviceKind::Receiver : DeviceKind::Transmitter;
  upgrade->encoder = kind == "encoder";
  // Starts from the default of UpgradeRequest, which stays when the parameter is missing.
  long long parallel = upgrade->parallel;
  if (query.count("parallel") &&
      !ParseQueryNumber(query["parallel"], 1, kMaxUpgradeParallel, &parallel)) {
    return ErrorResponse(
        400, "parallel must be a number from 1 to " + std::to_string(kMaxUpgradeParallel));
  }
  upgrade->parallel = static_cast<int>(parallel);
  std::vector<std::string> ids;
  const std::string targets = query.count("targets") ? query["targets"] : "";
  // "a,b" gives two ids; "a," gives "a" and "", and the empty one is refused below. At the last id
  // find gives npos, min turns it into the size, and start then passes the end. Empty text is kept
  // out by the condition, as it would give one empty id.
  for (size_t start = 0; start <= targets.size() && !targets.empty();) {
    const size_t comma = std::min(targets.find(',', start), targets.size());
    ids.push_back(targets.substr(start, comma - start));
    start = comma + 1;
    // Tested inside the loop, so a very long list stops at the first id over the bound.
    if (ids.size() > kMaxTargets) return ErrorResponse(400, "too many targets");
  }
  if (ids.empty()) return ErrorResponse(400, "targets must name the devices (targets=ID,ID)");
  for (const std::string& target : ids) {
    if (!ValidDeviceId(target)) return ErrorResponse(400, "not a valid device id in targets");
  }
  // Compares the beginning only, so parameters after the media type are accepted.
  if (Lower(request.contentType).rfind("application/octet-stream", 0) != 0) {
    return ErrorResponse(400, "the image must be sent as application/octet-stream");
  }
  if (withImage && request.body.empty()) return ErrorResponse(400, "the image is empty");
  std::set<std::string> keys;
  for (const std::string& target : ids) {
    ResolvedDevice device;
    // ResolveDevice brings its own status and words, which are passed on as they are.
    if (device = ResolveDevice(fleet, target); device.status != 200)
      return ErrorResponse(device.status, device.error);
    // One upgrade carries one image, so a single device of another kind refuses the whole request
    // and nothing is started.
    if (device.device->device.kind != upgrade->kind) {
      return ErrorResponse(400, "'" + target + "' is not a " + KindName(upgrade->kind));
    }
    // Two ids can lead to the same device. The set is kept by the device's key, not by the id as
    // written, so such a device is a target once.
    if (keys.insert(device.device->key).second) upgrade->targets.push_back(device.device->Ref());
  }
  // A fresh response has status 200, which the callers read as no refusal.
  return ApiResponse();
}

// Counts on Admit having passed: the route is not null and its path values are there. Form is
// checked before the fleet is looked at, so a malformed id gives 400 and not a failed lookup.
ApiResponse Api::Route(const ApiRequest& request, const Admission& admission) {
  const RouteId id = admission.route->id;
  const Caller caller{admission.token};
  std::map<std::string, std::string> query;
  std::string error;

  // The path's values and the query's, before anything else.
  std::set<std::string> allowed;
  if (id == RouteId::Events) allowed = {"since", "limit", "order", "before", "device", "what"};
  if (id == RouteId::Settings) allowed = {"dry_run"};
  if (id == RouteId::Restore) allowed = {"dry_run"};
  if (id == RouteId::Upgrades) allowed = {"kind", "targets", "parallel"};
  // A route with no line above has an empty set, so a query parameter given to it is refused. The
  // upgrade's names are listed again in UpgradeRefusal because CheckUpload does not come through
  // here.
  if (!QueryValues(request, allowed, &query, &error)) return ErrorResponse(400, error);
  // Preset names have a rule of their own; the path values of other routes are job ids or device
  // ids, and the loop below is skipped for presets.
  const bool namesPreset = id == RouteId::Preset || id == RouteId::PresetRecall;
  if (namesPreset && !ValidPresetName(admission.params[0])) {
    return ErrorResponse(400, "a preset's name is 1 to 64 printable characters");
  }
  for (size_t i = 0; i < admission.params.size() && !namesPreset; ++i) {
    const bool job = id == RouteId::Upgrade;
    if (job ? !ValidJobId(admission.params[i]) : !ValidDeviceId(admission.params[i])) {
      // The value is quoted only when it is valid UTF-8, since the words go into a JSON text;
      // otherwise "?" stands in for it.
      return ErrorResponse(
          400, std::string("not a valid ") + (job ? "job id" : "device id") + ": '" +
                   (IsValidUtf8(admission.params[i]) ? admission.params[i] : "?") + "'");
    }
  }

  // One snapshot serves the whole request, so two lookups cannot see different fleets. The
  // shared_ptr keeps it alive even if the watcher takes up a newer one meanwhile.
  const std::shared_ptr<const FleetSnapshot> fleet = services_.watcher->Snapshot();
  // On false the caller finds the status and the words for its error in *resolved.
  auto resolve = [&](const std::string& deviceId, ResolvedDevice* resolved) {
    *resolved = ResolveDevice(*fleet, deviceId);
    return resolved->status == 200;
  };
  // Devices read back after a change go to the watcher before the answer is built, so the watcher
  // has the new readings by the time the client hears of success.
  auto reply = [&](ChangeReply changed) {
    if (!changed.readBack.empty()) services_.watcher->TakeReadBack(changed.readBack);
    ApiResponse response;
    response.status = changed.status;
    response.body = JsonText(changed.body, JsonLayout::Indented) + "\n";
    return response;
  };

  // There is no default label, so a compiler can warn when a new RouteId has no case.
  switch (id) {
    // "ok" says that the server answers, not that the devices do: the count takes in each device
    // of the snapshot, whatever its presence.
    case RouteId::Healthz:
      return JsonResponse(200, Json{{"status", "ok"}, {"devices", fleet->devices.size()}});
    case RouteId::OpenApi:
      return JsonResponse(200, OpenApiDocument());
    case RouteId::Metrics: {
      ApiResponse response;
      // Metrics are plain text, so the content type is set by hand in place of the default.
      response.contentType = "text/plain; version=0.0.4; charset=utf-8";
      response.body = MetricsText(*fleet);
      return response;
    }
    case RouteId::Devices: {
      ApiResponse response;
      response.body = DevicesBody(fleet);
      return response;
    }
    case RouteId::Device: {
      ResolvedDevice device;
      if (!resolve(admission.params[0], &device)) return ErrorResponse(device.status, device.error);
      return JsonResponse(200, DeviceApiJson(*device.device));
    }
    // Routes are not stored but worked out from the groups: a receiver is listed with each
    // transmitter whose group equals its own. With the receiver in group 5 and transmitters in 5
    // and 7, "tx" holds the first alone; a receiver without a match stays in the list with an
    // empty "tx".
    case RouteId::Routes: {
      Json routes = Json::array();
      for (const KnownDevice& rx : fleet->devices) {
        if (rx.device.kind != DeviceKind::Receiver) continue;
        const Json group = rx.reading.value("group", Json());
        Json transmitters = Json::array();
        for (const KnownDevice& tx : fleet->devices) {
          // The null test is needed because two nulls compare equal: a receiver without a group
          // would otherwise be listed with each transmitter that has none either.
          if (tx.device.kind == DeviceKind::Transmitter && !group.is_null() &&
              tx.reading.value("group", Json()) == group) {
            transmitters.push_back(DeviceBrief(tx));
          }
        }
        routes.push_back(Json{{"rx", DeviceBrief(rx)}, {"group", group}, {"tx", transmitters}});
      }
      return JsonResponse(200, Json{{"routes", routes}});
    }
    case RouteId::Events: {
      EventQuery page;
      long long number = 0;
      // Stands unless `limit` is given. Each later parameter likewise changes the page only when
      // present, and `since` and `before` can be combined to ask for a stretch in between.
      page.limit = kDefaultEventsPerRequest;
      if (query.count("since")) {
        if (!ParseQueryNumber(query["since"], 0, INT64_MAX / 2, &number))
          return ErrorResponse(400, "since must be an event number (0 or more)");
        page.sinceId = number;
      }
      if (query.count("limit")) {
        if (!ParseQueryNumber(query["limit"], 1, kMaxEventsPerRequest, &number)) {
          return ErrorResponse(
              400, "limit must be a number from 1 to " + std::to_string(kMaxEventsPerRequest));
        }
        page.limit = static_cast<int>(number);
      }
      if (query.count("order")) {
        if (query["order"] != "oldest" && query["order"] != "newest")
          return ErrorResponse(400, "order must be oldest or newest");
        page.newestFirst = query["order"] == "newest";
      }
      if (query.count("before")) {
        if (!ParseQueryNumber(query["before"], 1, INT64_MAX / 2, &number))
          return ErrorResponse(400, "before must be an event number (1 or more)");
        page.beforeId = number;
      }
      if (query.count("what")) {
        page.what = query["what"];
        if (!ValidEventKind(page.what))
          return ErrorResponse(400, "what must be an event kind, such as settings or offline");
      }
      if (query.count("device")) {
        if (!ValidDeviceId(query["device"])) return ErrorResponse(400, "not a valid device id");
        ResolvedDevice device;
        if (!resolve(query["device"], &device)) return ErrorResponse(device.status, device.error);
        // The history is asked by key whichever id the client used. The device is looked up in the
        // current snapshot, so an unknown one gives the lookup's error and not an empty page.
        page.device = device.device->key;
      }
      bool ok = true;
      const EventPage found = services_.events->Query(page, &ok);
      // `ok` tells a failed read from a page without events, which is a normal 200 with an empty
      // list.
      if (!ok) return ErrorResponse(500, "the history could not be read");
      Json events = Json::array();
      for (const StoredEvent& event : found.events) events.push_back(EventJson(event));
      // LastId is read after the query, so last_id can be higher than the last event of the page
      // when one was added in between.
      return JsonResponse(
          200,
          Json{{"events", events}, {"last_id", services_.events->LastId()}, {"more", found.more}});
    }
    case RouteId::Settings: {
      nlohmann::json body;
      if (!JsonBody(request.body, false, &body, &error)) return ErrorResponse(400, error);
      if (body.empty()) return ErrorResponse(400, "no settings given");
      // Refuses null, fractions, arrays and objects before a device is looked up: 15 passes and
      // 1.5 does not. One bad value refuses the whole body, so no part of it is written.
      for (const auto& [key, value] : body.items()) {
        if (!value.is_string() && !value.is_number_integer() && !value.is_number_unsigned() &&
            !value.is_boolean()) {
          return ErrorResponse(
              400, "the value of '" + key + "' must be a string, a whole number or a boolean");
        }
      }
      bool dryRun = false;
      if (!DryRunOf(query, &dryRun)) return ErrorResponse(400, "dry_run must be 1 or 0");
      ResolvedDevice device;
      if (!resolve(admission.params[0], &device)) return ErrorResponse(device.status, device.error);
      if (!dryRun)
        return reply(services_.changes->PatchSettings(device.device->Ref(), body, caller));
      // The real PATCH's checks and words, then what it would write to the
      // device as last read; nothing reaches the device.
      SettingPlan plan;
      if (!PatchSettingPlan(device.device->device.kind, body, &plan, &error))
        return ErrorResponse(400, error);
      // A busy device gets the same reply as in a real change, so the trial does not promise a
      // write that would be turned away now.
      if (services_.changes->Busy(device.device->key))
        return reply(BusyReply(device.device->Ref()));
      return JsonResponse(200, Json{{"would_write", WouldWrite(plan, device.device->device)}});
    }
    case RouteId::SettingForms:
      return JsonResponse(200, SettingFormsJson());
    case RouteId::Session:
      return SessionRequest(request);
    case RouteId::Reboot: {
      // The body may be left out, but one that is sent must be a JSON object; its content is not
      // used.
      nlohmann::json body;
      if (!JsonBody(request.body, true, &body, &error)) return ErrorResponse(400, error);
      ResolvedDevice device;
      if (!resolve(admission.params[0], &device)) return ErrorResponse(device.status, device.error);
      return reply(services_.changes->Reboot(device.device->Ref(), caller));
    }
    case RouteId::FactoryReset: {
      nlohmann::json body;
      if (!JsonBody(request.body, true, &body, &error)) return ErrorResponse(400, error);
      // The type is tested first because value() below throws when the member cannot be converted
      // to bool, as with "yes".
      if (body.contains("confirm") && !body["confirm"].is_boolean()) {
        return ErrorResponse(400, "confirm must be true or false");
      }
      // A missing member counts as false, so a reset takes an explicit true; an empty body is
      // refused here too.
      if (body.value("confirm", false) != true) {
        return ErrorResponse(400, "a factory reset needs {\"confirm\": true}");
      }
      ResolvedDevice device;
      if (!resolve(admission.params[0], &device)) return ErrorResponse(device.status, device.error);
      return reply(services_.changes->FactoryReset(device.device->Ref(), body, caller));
    }
    case RouteId::Route: {
      nlohmann::json body;
      if (!JsonBody(request.body, false, &body, &error)) return ErrorResponse(400, error);
      if (!body.contains("tx") || !body["tx"].is_string()) {
        return ErrorResponse(400, "the body must be {\"tx\": \"transmitter id\"}");
      }
      // The loop at the top checked only the path's values, so the id from the body is checked
      // here.
      const std::string txId = body["tx"].get<std::string>();
      if (!ValidDeviceId(txId)) return ErrorResponse(400, "not a valid device id for tx");
      ResolvedDevice rx;
      ResolvedDevice tx;
      if (!resolve(admission.params[0], &rx)) return ErrorResponse(rx.status, rx.error);
      if (!resolve(txId, &tx)) return ErrorResponse(tx.status, tx.error);
      // The kinds are tested after both lookups, which keeps a request with the two ids swapped
      // from reaching the devices.
      if (rx.device->device.kind != DeviceKind::Receiver) {
        return ErrorResponse(400, "'" + admission.params[0] + "' is not a receiver");
      }
      if (tx.device->device.kind != DeviceKind::Transmitter)
        return ErrorResponse(400, "'" + txId + "' is not a transmitter");
      return reply(services_.changes->Route(rx.device->Ref(), tx.device->Ref(), caller));
    }
    case RouteId::Backup:
      return reply(services_.changes->Backup(AllRefs(*fleet)));
    case RouteId::Restore: {
      bool dryRun = false;
      if (!DryRunOf(query, &dryRun)) return ErrorResponse(400, "dry_run must be 1 or 0");
      nlohmann::json parsed;
      // Parsed only to refuse bad text early; Restore is given the text of the body itself.
      if (!JsonBody(request.body, false, &parsed, &error))
        return ErrorResponse(400, "not a backup file: " + error);
      return reply(services_.changes->Restore(AllRefs(*fleet), request.body, dryRun, caller));
    }
    case RouteId::Upgrades: {
      UpgradeRequest upgrade;
      ApiResponse refusal = UpgradeRefusal(request, *fleet, true, &upgrade);
      if (refusal.status != 200) return refusal;
      // Copied once the checks have passed, so a refused image is not copied; the move below then
      // hands it on without a second copy.
      upgrade.image = request.body;
      return reply(services_.changes->StartUpgrade(std::move(upgrade), caller));
    }
    case RouteId::Upgrade:
      // Admit lets GET, HEAD and DELETE through here, so whatever is not DELETE reads the job.
      if (request.method == "DELETE")
        return reply(services_.changes->CancelUpgrade(admission.params[0], caller));
      return reply(services_.changes->UpgradeJob(admission.params[0]));
    case RouteId::Presets: {
      Json presets = Json::array();
      for (const StoredPreset& preset : services_.store->Presets())
        presets.push_back(PresetJson(preset));
      return JsonResponse(200, Json{{"presets", presets}});
    }
    case RouteId::Preset:
      return PresetRequest(request, admission, *fleet);
    case RouteId::PresetRecall: {
      StoredPreset preset;
      if (!services_.store->GetPreset(admission.params[0], &preset)) {
        return ErrorResponse(404, "no preset is named '" + admission.params[0] + "'");
      }
      Routing routing;
      // A 500 and not a 400, because the text at fault is the server's own stored one, not the
      // client's.
      if (!StoredRouting(preset.routing, &routing, &error)) {
        return ErrorResponse(500, "the stored preset cannot be read: " + error);
      }
      std::vector<InventoryDevice> readBack;
      // Gives rows with a result each, so a recall that fails for some receivers still answers 200
      // and tells which in "receivers".
      const std::vector<RecallRow> rows =
          RecallRouting(routing, RoutingMembers(*fleet), services_.changes, caller,
                        kPresetRecallParallel, &readBack);
      // Done by hand here because the answer is built from the rows and does not go through
      // `reply`.
      services_.watcher->TakeReadBack(readBack);
      Json receivers = Json::array();
      for (const RecallRow& row : rows) {
        receivers.push_back(Json{{"rx", row.receiver},
                                 {"tx", row.transmitter},
                                 {"result", RecallResultWord(row.result)},
                                 {"words", row.words}});
      }
      // The same JSON goes into the event and to the client, so the history shows what the caller
      // was told.
      const Json answer{
          {"name", preset.name}, {"summary", RecallSummary(rows)}, {"receivers", receivers}};
      services_.events->Add(
          StoredEvent{0, 0, "", kEventPresetRecalled, "", JsonText(answer), caller.token});
      return JsonResponse(200, answer);
    }
    // Handle answers this route before it calls Route; the case keeps the switch complete and
    // falls to the 404 below.
    case RouteId::EventStream:
      break;
  }
  return ErrorResponse(404, "no such resource: " + request.path);
}

}  // namespace zentrel::server
