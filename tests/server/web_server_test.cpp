// The browser interface over a real connection: the files and the API from
// one server, the headers every answer carries, and a browser's session
// used as a browser uses it (the cookie it was given, the CSRF header on a
// change, the event stream with the cookie alone).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>

#include "server/http/web_files.h"
#include "server_fixture.h"

namespace zentrel::server::test {
namespace {

class WebServer : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    const std::filesystem::path web = folder_ / "web";
    std::filesystem::create_directories(web);
    std::ofstream(web / "index.html") << "<!doctype html><title>Zentrel</title>";
    std::ofstream(web / "app.js") << "export {};";
    settings_.http.webRoot = web.string();
  }
};

void ExpectEveryAnswersHeaders(const Result& result) {
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(result->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(WebServer, FilesAndApiFromOneServerWithTheirHeaders) {
  StartService();
  auto page = client_->Get("/");
  ExpectEveryAnswersHeaders(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>Zentrel</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kWebContentSecurityPolicy);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");

  auto script = client_->Get("/app.js");
  ExpectEveryAnswersHeaders(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));

  auto head = client_->Head("/app.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());

  auto missing = client_->Get("/missing.js");
  ExpectEveryAnswersHeaders(missing);
  EXPECT_EQ(missing->status, 404);
  auto posted = client_->Post("/app.js", "x", "text/plain");
  ExpectEveryAnswersHeaders(posted);
  EXPECT_EQ(posted->status, 405);

  // The API's answers, refused before routing or answered, carry them too.
  auto refused = client_->Get("/api/v1/devices");
  ExpectEveryAnswersHeaders(refused);
  EXPECT_EQ(refused->status, 401);
  auto devices = client_->Get("/api/v1/devices", Bearer(Token()));
  ExpectEveryAnswersHeaders(devices);
  EXPECT_EQ(devices->status, 200);
  EXPECT_FALSE(devices->has_header("Content-Security-Policy"));
  auto unknown = client_->Get("/api/v2/nothing", Bearer(Token()));
  ExpectEveryAnswersHeaders(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Type"), "application/json");
}

TEST_F(WebServer, ABrowsersSessionOverHttp) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  auto signedIn = client_->Post("/api/v1/session", nlohmann::json{{"token", Token()}}.dump(),
                                "application/json");
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 200) << signedIn->body;
  const std::string set = signedIn->get_header_value("Set-Cookie");
  EXPECT_NE(set.find("; HttpOnly; SameSite=Strict"), std::string::npos) << set;
  const std::string cookie = set.substr(0, set.find(';'));
  const std::string csrf = nlohmann::json::parse(signedIn->body)["csrf"].get<std::string>();

  changes_->Clear();
  // As the page's own fetch sends them: the Origin it was loaded from.
  const std::string origin = "http://127.0.0.1:" + std::to_string(service_->HttpPort());
  const Headers cookieOnly{{"Cookie", cookie}, {"Origin", origin}};
  auto refused = client_->Patch("/api/v1/devices/127.0.2.1/settings", cookieOnly,
                                R"({"osd": "on"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_NE(refused->body.find("X-CSRF-Token"), std::string::npos) << refused->body;
  EXPECT_TRUE(changes_->Calls().empty());
  auto changed = client_->Patch("/api/v1/devices/127.0.2.1/settings",
                                {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Origin", origin}},
                                R"({"osd": "on"})", "application/json");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200) << changed->body;
  ASSERT_EQ(changes_->Calls().size(), 1u);
  EXPECT_EQ(changes_->Calls()[0].token, "tester");

  // The event stream, as EventSource opens it: the cookie and nothing else.
  int status = 0;
  std::string received;
  client_->Get(
      "/api/v1/events/stream?since=0", cookieOnly,
      [&](const Response& response) {
        status = response.status;
        return true;
      },
      [&](const char* data, size_t length) {
        received.append(data, length);
        return received.find("\n\n") == std::string::npos;
      });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received.rfind("id: 1\n", 0), 0u) << received;
}

// The device list names the desktop program's table, so that a browser
// draws that table: every column is a field the devices carry, and a column
// of flags has a word for each value.
TEST_F(WebServer, TheDeviceListCarriesTheTablesColumns) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  auto result = client_->Get("/api/v1/devices", {{"Authorization", "Bearer " + Token()}});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const nlohmann::json fleet = nlohmann::json::parse(result->body);
  ASSERT_TRUE(fleet["columns"].is_array());
  ASSERT_FALSE(fleet["columns"].empty());
  std::set<std::string> flags;
  for (const nlohmann::json& column : fleet["columns"]) {
    const std::string key = column.value("key", "");
    SCOPED_TRACE(key);
    EXPECT_FALSE(column.value("title", "").empty());
    bool carried = false;
    for (const nlohmann::json& device : fleet["devices"]) carried = carried || device.contains(key);
    EXPECT_TRUE(carried);
    if (column.contains("words")) {
      EXPECT_EQ(column["words"].size(), 2u);
      flags.insert(key);
    }
  }
  EXPECT_EQ(flags, (std::set<std::string>{"dhcp", "lan", "video_lock", "hdcp"}));
}

// The device list carries the device layer's words, so that a page keeps
// none of its own: every device's kind and status is one they name, and
// every firmware image they name is one an upgrade takes, for its kind of
// device and not for the other.
TEST_F(WebServer, TheDeviceListCarriesTheWordsOfWhatItShows) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  auto result = client_->Get("/api/v1/devices", Bearer(Token()));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const nlohmann::json fleet = nlohmann::json::parse(result->body);
  const nlohmann::json& words = fleet["words"];
  std::set<std::string> kinds;
  for (const nlohmann::json& kind : words["kinds"]) {
    EXPECT_FALSE(kind.value("name", "").empty());
    EXPECT_FALSE(kind.value("plural", "").empty());
    kinds.insert(kind.value("kind", ""));
  }
  std::set<std::string> states;
  for (const nlohmann::json& state : words["states"]) {
    EXPECT_FALSE(state.value("words", "").empty());
    states.insert(state.value("status", ""));
  }
  EXPECT_EQ(states, (std::set<std::string>{"online", "offline", "conflict"}));
  std::map<std::string, std::string> firstOfKind;  // kind -> a device's address
  for (const nlohmann::json& device : fleet["devices"]) {
    EXPECT_TRUE(kinds.count(device["kind"].get<std::string>())) << device["kind"];
    EXPECT_TRUE(states.count(device["status"].get<std::string>())) << device["status"];
    firstOfKind.emplace(device["kind"].get<std::string>(), device["ip"].get<std::string>());
  }
  ASSERT_EQ(firstOfKind.size(), 2u);
  ASSERT_FALSE(words["images"].empty());
  for (const nlohmann::json& image : words["images"]) {
    const std::string name = image.value("image", "");
    SCOPED_TRACE(name);
    EXPECT_FALSE(image.value("words", "").empty());
    const std::string kind = image.value("kind", "");
    ASSERT_TRUE(kinds.count(kind));
    const std::string other = kind == "tx" ? "rx" : "tx";
    auto taken = client_->Post("/api/v1/upgrades?kind=" + name + "&targets=" + firstOfKind[kind],
                               Bearer(Token()), "IMAGE", "application/octet-stream");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 202) << taken->body;
    auto refused = client_->Post("/api/v1/upgrades?kind=" + name + "&targets=" + firstOfKind[other],
                                 Bearer(Token()), "IMAGE", "application/octet-stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << refused->body;
  }
}

// An open event stream ends once its session does: a signed-out page (or
// one whose token was revoked) hears no more events.
TEST_F(WebServer, AStreamEndsWithItsSession) {
  StartService();
  auto signedIn = client_->Post("/api/v1/session", nlohmann::json{{"token", Token()}}.dump(),
                                "application/json");
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 200) << signedIn->body;
  const std::string set = signedIn->get_header_value("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  const std::string csrf = nlohmann::json::parse(signedIn->body)["csrf"].get<std::string>();

  std::promise<int> opened;
  auto stream = std::async(std::launch::async, [&] {
    HttpClient reader("127.0.0.1", service_->HttpPort());
    reader.set_read_timeout(60, 0);
    return reader.Get(
        "/api/v1/events/stream", {{"Cookie", cookie}},
        [&](const Response& response) {
          opened.set_value(response.status);
          return true;
        },
        [](const char*, size_t) { return true; });  // until the server ends it
  });
  ASSERT_EQ(opened.get_future().get(), 200);
  auto signedOut = client_->Delete(
      "/api/v1/session",
      {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Sec-Fetch-Site", "same-origin"}});
  ASSERT_TRUE(signedOut);
  ASSERT_EQ(signedOut->status, 200);
  // Checked every two seconds: well within twenty.
  const bool ended = stream.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the stream outlived its session";
  if (!ended) StopService();  // lets the reader go
}

// Another site's page can make the browser post a form, or fetch without
// asking first, with the cookie: it can neither sign the browser in with
// its own token nor change anything through the browser's session.  The
// headers come from the request as the browser sent it.
TEST_F(WebServer, AnotherSitesPageCannotSignInOrChange) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const std::string body = nlohmann::json{{"token", Token()}}.dump();
  auto form = client_->Post("/api/v1/session", body, "text/plain");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415) << form->body;
  EXPECT_FALSE(form->has_header("Set-Cookie"));
  const Headers elsewhere{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}};
  auto signIn = client_->Post("/api/v1/session", elsewhere, body, "application/json");
  ASSERT_TRUE(signIn);
  EXPECT_EQ(signIn->status, 403) << signIn->body;
  EXPECT_FALSE(signIn->has_header("Set-Cookie"));

  const std::string own = "http://127.0.0.1:" + std::to_string(service_->HttpPort());
  auto signedIn = client_->Post("/api/v1/session", {{"Origin", own}}, body, "application/json");
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 200) << signedIn->body;
  const std::string set = signedIn->get_header_value("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  const std::string csrf = nlohmann::json::parse(signedIn->body)["csrf"].get<std::string>();
  changes_->Clear();
  for (const auto& [origin, status] :
       {std::pair<std::string, int>{"http://evil.example", 403}, {own, 200}}) {
    SCOPED_TRACE(origin);
    auto changed = client_->Patch("/api/v1/devices/127.0.2.1/settings",
                                  {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Origin", origin}},
                                  R"({"osd": "on"})", "application/json");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, status) << changed->body;
  }
  EXPECT_EQ(changes_->Calls().size(), 1u);
}

}  // namespace
}  // namespace zentrel::server::test
