// The API's requests as plain values (no socket): browser sessions (sign
// in, the cookie in place of the token, the CSRF header on changes, sign
// out, a revoked token, requests made by another site's page), refused
// credentials of every shape, the history in pages by device and kind, the
// settings' table and a PATCH's dry run; and what reached the change
// operations in each case.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recording_changes.h"
#include "server/access/access_tokens.h"
#include "server/api/api.h"

namespace zentrel::server::test {
namespace {

using Json = nlohmann::json;

std::string Header(const ApiResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

class ApiPlain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AccessTokensInit());
    std::string error;
    store_ = Store::Open(":memory:", &error);
    ASSERT_TRUE(store_) << error;
    token_ = NewAccessToken();
    ASSERT_TRUE(store_->AddToken(StoredToken{"tester", HashAccessToken(token_), 1}));
    const char* const devices[][5] = {
        {"02547F000101", "02547F000101", "127.0.1.1", "tx", "Tx 01"},
        {"02527F000201", "02527F000201", "127.0.2.1", "rx", "Rx 01"},
    };
    for (const auto& device : devices) {
      const std::string reading = std::string("{\"name\":\"") + device[4] + "\"}";
      ASSERT_TRUE(store_->PutDevice(
          StoredDevice{device[0], device[1], device[2], device[3], device[4], reading, 1}));
    }
    events_ = std::make_unique<EventLog>(store_.get(), nullptr);
    tokens_ = std::make_unique<TokenChecker>(store_.get());
    // A wrong token makes its address wait long enough to be seen waiting.
    guard_ = std::make_unique<AccessGuard>(tokens_.get(), events_.get(), std::chrono::minutes(1));
    watcher_ = std::make_unique<FleetWatcher>(store_.get(), events_.get(), WatchSettings{});
    watcher_->LoadStored();
    api_ = std::make_unique<Api>(
        ApiServices{watcher_.get(), events_.get(), guard_.get(), &changes_, store_.get()});
  }

  ApiResponse Send(const std::string& method, const std::string& path,
                   std::vector<std::pair<std::string, std::string>> query = {},
                   const std::string& body = "", const std::string& cookie = "",
                   const std::string& csrf = "", const std::string& authorization = "") {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.query = std::move(query);
    request.body = body;
    request.contentType = contentType_;
    request.cookie = cookie;
    request.csrfToken = csrf;
    request.origin = origin_;
    request.secFetchSite = secFetchSite_;
    request.host = host_;
    request.authorization = authorization;
    request.remoteAddress = "127.0.0.9";
    request.secure = secure_;
    return api_->Handle(request);
  }

  // Signs in; the cookie header to send and the CSRF value.
  void SignIn(std::string* cookie, std::string* csrf) {
    const ApiResponse response =
        Send("POST", "/api/v1/session", {}, Json{{"token", token_}}.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    const Json body = Json::parse(response.body);
    EXPECT_EQ(body["name"], "tester");
    *csrf = body["csrf"].get<std::string>();
    const std::string set = Header(response, "Set-Cookie");
    const std::string prefix = "zentrel_session=";
    ASSERT_EQ(set.rfind(prefix, 0), 0u) << set;
    *cookie = set.substr(0, set.find(';'));
  }

  std::vector<StoredEvent> Events(const std::string& what) {
    EventQuery query;
    query.what = what;
    query.limit = 1000;
    return events_->Query(query).events;
  }

  bool secure_ = false;
  std::string contentType_ = "application/json";
  // As the server's own page at http://127.0.0.1:8080 sends them.
  std::string origin_ = "http://127.0.0.1:8080";
  std::string secFetchSite_ = "same-origin";
  std::string host_ = "127.0.0.1:8080";
  std::unique_ptr<Store> store_;
  std::string token_;
  std::unique_ptr<EventLog> events_;
  std::unique_ptr<TokenChecker> tokens_;
  std::unique_ptr<AccessGuard> guard_;
  std::unique_ptr<FleetWatcher> watcher_;
  RecordingChanges changes_;
  std::unique_ptr<Api> api_;
};

TEST_F(ApiPlain, SigningInSetsAnHttpOnlyStrictCookieSecureUnderTls) {
  for (const bool secure : {false, true}) {
    secure_ = secure;
    const ApiResponse response =
        Send("POST", "/api/v1/session", {}, Json{{"token", token_}}.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    const std::string set = Header(response, "Set-Cookie");
    const std::string id = set.substr(0, set.find(';'));
    EXPECT_EQ(set, id + "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : ""));
    // The id is in the cookie alone, never in the body a script reads.
    EXPECT_EQ(response.body.find(id.substr(id.find('=') + 1)), std::string::npos);
  }
}

// Sign-in takes a token as the bearer header does: a wrong one is refused,
// recorded, and makes its address wait; a body without one is a 400.
TEST_F(ApiPlain, SigningInChecksTheTokenAsTheBearerHeaderDoes) {
  EXPECT_EQ(Send("POST", "/api/v1/session", {}, R"({"tok": "x"})").status, 400);
  EXPECT_EQ(Send("POST", "/api/v1/session", {}, "not json").status, 400);
  const ApiResponse wrong =
      Send("POST", "/api/v1/session", {}, Json{{"token", NewAccessToken()}}.dump());
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(Header(wrong, "Set-Cookie").empty());
  EXPECT_EQ(Events(kEventAccessRefused).size(), 1u);
  // Even the right token waits now, from that address.
  const ApiResponse waiting = Send("POST", "/api/v1/session", {}, Json{{"token", token_}}.dump());
  EXPECT_EQ(waiting.status, 429);
  EXPECT_FALSE(Header(waiting, "Retry-After").empty());
  EXPECT_EQ(api_->Sessions().Count(), 0u);
}

// A change route with no cookie, a wrong one, and the right one without,
// with a wrong and with the right CSRF header: only the last reaches the
// devices, in the token's name.
TEST_F(ApiPlain, AChangeThroughASessionNeedsItsCsrfHeader) {
  std::string cookie;
  std::string csrf;
  ASSERT_NO_FATAL_FAILURE(SignIn(&cookie, &csrf));
  std::string otherCsrf;
  std::string otherCookie;
  ASSERT_NO_FATAL_FAILURE(SignIn(&otherCookie, &otherCsrf));
  struct Case {
    const char* name;
    std::string cookie;
    std::string csrf;
    int status;
  };
  const Case cases[] = {
      {"no cookie", "", csrf, 401},
      {"a wrong cookie", "zentrel_session=" + std::string(43, 'A'), csrf, 401},
      {"no CSRF header", cookie, "", 403},
      {"a wrong CSRF header", cookie, std::string(43, 'A'), 403},
      {"another session's CSRF", cookie, otherCsrf, 403},
      {"the session's CSRF", cookie, csrf, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changes_.Clear();
    const ApiResponse response = Send("PATCH", "/api/v1/devices/127.0.2.1/settings", {},
                                      R"({"osd": "on"})", c.cookie, c.csrf);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_TRUE(Json::parse(response.body).contains(c.status == 200 ? "done" : "error"));
    const auto calls = changes_.Calls();
    if (c.status != 200) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "settings");
    EXPECT_EQ(calls[0].token, "tester");
  }
  // Reads need no CSRF header; a bearer token needs none either.
  EXPECT_EQ(Send("GET", "/api/v1/devices", {}, "", cookie).status, 200);
  EXPECT_EQ(Send("HEAD", "/api/v1/devices", {}, "", cookie).status, 200);
  changes_.Clear();
  EXPECT_EQ(
      Send("POST", "/api/v1/devices/127.0.1.1/reboot", {}, "", "", "", "Bearer " + token_).status,
      200);
  EXPECT_EQ(changes_.Calls().size(), 1u);
}

// Events made through a session name its token; the event stream is
// admitted with the cookie alone (EventSource sends no headers).
TEST_F(ApiPlain, ASessionActsInItsTokensName) {
  std::string cookie;
  std::string csrf;
  ASSERT_NO_FATAL_FAILURE(SignIn(&cookie, &csrf));
  ASSERT_EQ(Send("PUT", "/api/v1/presets/Evening", {}, "{}", cookie, csrf).status, 200);
  const std::vector<StoredEvent> saved = Events(kEventPresetSaved);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].token, "tester");

  ApiRequest stream;
  stream.method = "GET";
  stream.path = "/api/v1/events/stream";
  stream.cookie = cookie;
  Admission admission;
  ApiResponse refusal;
  ASSERT_TRUE(api_->Admit(stream, -1, &admission, &refusal)) << refusal.body;
  EXPECT_EQ(admission.token, "tester");
  stream.cookie = "zentrel_session=gone";
  EXPECT_FALSE(api_->Admit(stream, -1, &admission, &refusal));
  EXPECT_EQ(refusal.status, 401);
}

TEST_F(ApiPlain, AReloadedPageGetsItsCsrfAgainAndSigningOutEndsTheSession) {
  std::string cookie;
  std::string csrf;
  ASSERT_NO_FATAL_FAILURE(SignIn(&cookie, &csrf));
  const ApiResponse again = Send("GET", "/api/v1/session", {}, "", cookie);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(Json::parse(again.body), (Json{{"name", "tester"}, {"csrf", csrf}}));
  EXPECT_EQ(Send("GET", "/api/v1/session").status, 401);

  // Signing out is a change too: without the CSRF header it is refused
  // and the session lasts.
  EXPECT_EQ(Send("DELETE", "/api/v1/session", {}, "", cookie).status, 403);
  EXPECT_EQ(Send("GET", "/api/v1/session", {}, "", cookie).status, 200);
  const ApiResponse out = Send("DELETE", "/api/v1/session", {}, "", cookie, csrf);
  ASSERT_EQ(out.status, 200);
  EXPECT_EQ(Json::parse(out.body), (Json{{"signed_out", true}}));
  EXPECT_NE(Header(out, "Set-Cookie").find("zentrel_session=; Path=/; Max-Age=0"),
            std::string::npos);
  EXPECT_EQ(Send("GET", "/api/v1/session", {}, "", cookie).status, 401);
  EXPECT_EQ(Send("GET", "/api/v1/devices", {}, "", cookie).status, 401);
  // Again: already signed out.
  EXPECT_EQ(Send("DELETE", "/api/v1/session", {}, "", cookie).status, 200);
}

TEST_F(ApiPlain, ARevokedTokensSessionIsRefusedAndEnds) {
  std::string cookie;
  std::string csrf;
  ASSERT_NO_FATAL_FAILURE(SignIn(&cookie, &csrf));
  ASSERT_EQ(Send("GET", "/api/v1/devices", {}, "", cookie).status, 200);
  ASSERT_TRUE(store_->RevokeToken("tester"));
  changes_.Clear();
  EXPECT_EQ(Send("POST", "/api/v1/devices/127.0.1.1/reboot", {}, "", cookie, csrf).status, 401);
  EXPECT_TRUE(changes_.Calls().empty());
  EXPECT_EQ(api_->Sessions().Count(), 0u);
  // A token of the same name made anew does not bring the session back.
  ASSERT_TRUE(store_->AddToken(StoredToken{"tester", HashAccessToken(NewAccessToken()), 2}));
  EXPECT_EQ(Send("GET", "/api/v1/session", {}, "", cookie).status, 401);
}

// Another site's page can make a browser post a form to the server, with
// any cookie the browser holds: as text/plain it needs nobody's leave.
// Signing in takes JSON alone, so such a form cannot sign the browser in
// with the other site's token.
TEST_F(ApiPlain, SigningInTakesJsonAlone) {
  struct Case {
    const char* contentType;
    int status;
  };
  const Case cases[] = {
      {"text/plain", 415},
      {"text/plain; charset=utf-8", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {"", 415},
      {"application/json", 200},
      {"Application/JSON; charset=utf-8", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    contentType_ = c.contentType;
    const ApiResponse response =
        Send("POST", "/api/v1/session", {}, Json{{"token", token_}}.dump());
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(Header(response, "Set-Cookie").empty(), c.status != 200);
  }
  EXPECT_EQ(api_->Sessions().Count(), 2u);
  // A refused type is no attempt at a token: no wait, no event.
  EXPECT_TRUE(Events(kEventAccessRefused).empty());
}

// A browser says where a request came from (Origin, Sec-Fetch-Site) and a
// page cannot make it say otherwise: a change through a session, and a
// browser's sign-in, must come from the server's own origin.  A request
// with a bearer token is no browser's doing and is not asked.
TEST_F(ApiPlain, ABrowsersChangeMustComeFromTheServersOwnPages) {
  std::string cookie;
  std::string csrf;
  ASSERT_NO_FATAL_FAILURE(SignIn(&cookie, &csrf));
  struct Case {
    const char* name;
    const char* origin;
    const char* secFetchSite;
    const char* host;
    bool secure;
    int status;
  };
  const Case cases[] = {
      {"own origin", "http://127.0.0.1:8080", "", "127.0.0.1:8080", false, 200},
      {"own origin, other case", "http://LocalHost:8080", "", "localhost:8080", false, 200},
      {"own origin over TLS", "https://ctl.example:8443", "", "ctl.example:8443", true, 200},
      {"default port left out", "http://ctl.example", "", "ctl.example:80", false, 200},
      {"same-origin", "", "same-origin", "127.0.0.1:8080", false, 200},
      {"typed by the user", "", "none", "127.0.0.1:8080", false, 200},
      {"another site", "http://evil.example", "cross-site", "127.0.0.1:8080", false, 403},
      {"another site, older browser", "http://evil.example", "", "127.0.0.1:8080", false, 403},
      {"another port", "http://127.0.0.1:9090", "", "127.0.0.1:8080", false, 403},
      {"another scheme", "http://127.0.0.1:8080", "", "127.0.0.1:8080", true, 403},
      {"a sibling site", "", "same-site", "127.0.0.1:8080", false, 403},
      {"an opaque origin", "null", "", "127.0.0.1:8080", false, 403},
      {"neither header", "", "", "127.0.0.1:8080", false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    origin_ = c.origin;
    secFetchSite_ = c.secFetchSite;
    host_ = c.host;
    secure_ = c.secure;
    changes_.Clear();
    const ApiResponse response =
        Send("PATCH", "/api/v1/devices/127.0.2.1/settings", {}, R"({"osd": "on"})", cookie, csrf);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(changes_.Calls().size(), c.status == 200 ? 1u : 0u);
    // Signing out and signing in again from there: as any change.
    EXPECT_EQ(Send("DELETE", "/api/v1/session", {}, "", cookie, csrf).status == 403,
              c.status == 403);
    // Without either header a sign-in is no browser's (a browser sends them).
    const bool browser = *c.origin != '\0' || *c.secFetchSite != '\0';
    const ApiResponse signIn = Send("POST", "/api/v1/session", {}, Json{{"token", token_}}.dump());
    EXPECT_EQ(signIn.status, browser ? c.status : 200) << signIn.body;
    if (signIn.status == 200) {
      const std::string set = Header(signIn, "Set-Cookie");
      cookie = set.substr(0, set.find(';'));
      csrf = Json::parse(signIn.body)["csrf"].get<std::string>();
    }
  }
  // Another site's page behind a bearer token: not a browser's doing.
  origin_ = "http://evil.example";
  secFetchSite_ = "cross-site";
  secure_ = false;
  changes_.Clear();
  EXPECT_EQ(
      Send("POST", "/api/v1/devices/127.0.1.1/reboot", {}, "", "", "", "Bearer " + token_).status,
      200);
  EXPECT_EQ(changes_.Calls().size(), 1u);
  // Reads are never refused for it: a page cannot read the answer anyway.
  EXPECT_EQ(Send("GET", "/api/v1/devices", {}, "", cookie).status, 200);
}

// A credential of any shape that is refused makes its address wait (429),
// and a burst of refusals is one event of the history with its count.
TEST_F(ApiPlain, EveryRefusedCredentialMakesItsAddressWait) {
  auto now = std::chrono::steady_clock::now();
  guard_->SetClock([&] { return now; });
  struct Case {
    const char* name;
    std::string authorization;  // on a read; empty: a sign-in with `signIn` as the body
    std::string signIn;
  };
  const Case cases[] = {
      {"basic", "Basic dXNlcjpwYXNz", ""},
      {"bearer of nothing", "Bearer ", ""},
      {"empty sign-in token", "", R"({"token": ""})"},
      {"sign-in token of another shape", "", R"({"token": "x"})"},
      {"wrong token", "Bearer " + NewAccessToken(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto send = [&] {
      return c.authorization.empty()
                 ? Send("POST", "/api/v1/session", {}, c.signIn)
                 : Send("GET", "/api/v1/devices", {}, "", "", "", c.authorization);
    };
    EXPECT_EQ(send().status, 401);
    const ApiResponse waiting = send();
    EXPECT_EQ(waiting.status, 429) << waiting.body;
    EXPECT_FALSE(Header(waiting, "Retry-After").empty());
    // The wait here is at most 30 seconds.
    now += std::chrono::seconds(31);
  }
  // Five refusals over two and a half minutes: one event for the first
  // minute, one that counts the two refusals of the next.
  const std::vector<StoredEvent> refused = Events(kEventAccessRefused);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(Json::parse(refused[0].after)["refusals"], 1);
  EXPECT_EQ(Json::parse(refused[1].after)["refusals"], 2);
  EXPECT_EQ(Json::parse(refused[2].after)["refusals"], 2);
  EXPECT_EQ(Json::parse(refused[2].after)["address"], "127.0.0.9");
}

TEST_F(ApiPlain, TheHistoryIsPagedByDeviceAndKind) {
  for (int i = 0; i < 6; ++i) {
    events_->Add(StoredEvent{0, 1000 + i, i % 2 ? "02527F000201" : "02547F000101",
                             i % 3 ? kEventStatus : kEventOffline, "", "", ""});
  }
  const std::string bearer = "Bearer " + token_;
  auto ids = [&](std::vector<std::pair<std::string, std::string>> query, bool* more) {
    const ApiResponse response = Send("GET", "/api/v1/events", query, "", "", "", bearer);
    EXPECT_EQ(response.status, 200) << response.body;
    const Json body = Json::parse(response.body);
    std::vector<int64_t> found;
    for (const auto& event : body["events"]) found.push_back(event["id"].get<int64_t>());
    *more = body["more"].get<bool>();
    return found;
  };
  bool more = true;
  // The receiver by address, by name and by MAC address alike.
  for (const char* id : {"127.0.2.1", "Rx 01", "02527F000201"}) {
    EXPECT_EQ(ids({{"device", id}, {"order", "newest"}}, &more), (std::vector<int64_t>{6, 4, 2}));
    EXPECT_FALSE(more);
  }
  EXPECT_EQ(ids({{"device", "127.0.2.1"}, {"order", "newest"}, {"limit", "2"}}, &more),
            (std::vector<int64_t>{6, 4}));
  EXPECT_TRUE(more);
  EXPECT_EQ(ids({{"device", "127.0.2.1"}, {"order", "newest"}, {"before", "4"}}, &more),
            (std::vector<int64_t>{2}));
  EXPECT_FALSE(more);
  EXPECT_EQ(ids({{"what", "offline"}}, &more), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(ids({{"since", "2"}, {"limit", "2"}}, &more), (std::vector<int64_t>{3, 4}));
  EXPECT_TRUE(more);

  struct Refused {
    const char* name;
    const char* value;
    int status;
  };
  const Refused refused[] = {
      {"order", "sideways", 400}, {"before", "0", 400},         {"before", "x", 400},
      {"what", "Status!", 400},   {"device", "127.0.9.9", 404}, {"device", "\x01", 400},
  };
  for (const Refused& r : refused) {
    const ApiResponse response =
        Send("GET", "/api/v1/events", {{r.name, r.value}}, "", "", "", bearer);
    EXPECT_EQ(response.status, r.status) << r.name << "=" << r.value << ": " << response.body;
  }
}

TEST_F(ApiPlain, TheSettingsTableAndADryRunThatReachesNoDevice) {
  const std::string bearer = "Bearer " + token_;
  const ApiResponse forms = Send("GET", "/api/v1/settings", {}, "", "", "", bearer);
  ASSERT_EQ(forms.status, 200);
  const Json table = Json::parse(forms.body);
  EXPECT_TRUE(table["tx"].is_array() && table["rx"].is_array());
  EXPECT_EQ(Send("GET", "/api/v1/settings").status, 401);

  struct Case {
    const char* device;
    const char* body;
    const char* dryRun;
    int status;
    Json answer;  // the whole answer of a 200, or part of the error's words
  };
  const Case cases[] = {
      // Never read since the restart: every key given would be written, in
      // the Update order.
      {"127.0.2.1", R"({"osd": "on", "group": 3})", "1", 200,
       Json{{"would_write", {"group=3", "osd=on"}}}},
      {"Rx 01", R"({"name": "Hall"})", "true", 200, Json{{"would_write", {"name=Hall"}}}},
      {"127.0.2.1", R"({"osd": "sometimes"})", "1", 400,
       "invalid value 'sometimes' for 'osd': expected auto, on or off"},
      {"127.0.1.1", R"({"osd": "on"})", "1", 400, "unknown key 'osd' for a transmitter"},
      {"127.0.2.1", R"({})", "1", 400, "no settings given"},
      {"127.0.2.1", R"({"osd": "on"})", "2", 400, "dry_run must be 1 or 0"},
      {"127.0.9.9", R"({"osd": "on"})", "1", 404, "no known device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.body);
    const ApiResponse response =
        Send("PATCH", std::string("/api/v1/devices/") + c.device + "/settings",
             {{"dry_run", c.dryRun}}, c.body, "", "", bearer);
    EXPECT_EQ(response.status, c.status) << response.body;
    const Json body = Json::parse(response.body);
    if (c.status == 200) {
      EXPECT_EQ(body, c.answer);
    } else {
      EXPECT_NE(body["error"].get<std::string>().find(c.answer.get<std::string>()),
                std::string::npos)
          << body;
    }
  }
  EXPECT_TRUE(changes_.Calls().empty());
  // A device an upgrade holds: the real PATCH's 409.
  changes_.SetBusy("02527F000201");
  EXPECT_EQ(Send("PATCH", "/api/v1/devices/127.0.2.1/settings", {{"dry_run", "1"}},
                 R"({"osd": "on"})", "", "", bearer)
                .status,
            409);
  // dry_run=0 is the real one.
  EXPECT_EQ(Send("PATCH", "/api/v1/devices/127.0.1.1/settings", {{"dry_run", "0"}},
                 R"({"group": 2})", "", "", bearer)
                .status,
            200);
  EXPECT_EQ(changes_.Calls().size(), 1u);
}

}  // namespace
}  // namespace zentrel::server::test
