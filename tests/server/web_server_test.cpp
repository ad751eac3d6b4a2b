// The browser interface over a real connection: the files and the API from
// one server, the headers every answer carries, and a browser's session
// used as a browser uses it (the cookie it was given, the CSRF header on a
// change, the event stream with the cookie alone).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "server/web_files.h"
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
  const Headers cookieOnly{{"Cookie", cookie}};
  const Headers withCsrf{{"Cookie", cookie}, {"X-CSRF-Token", csrf}};
  auto refused = client_->Patch("/api/v1/devices/127.0.2.1/settings", cookieOnly,
                                R"({"osd": "on"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_TRUE(changes_->Calls().empty());
  auto changed = client_->Patch("/api/v1/devices/127.0.2.1/settings",
                                {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}, R"({"osd": "on"})",
                                "application/json");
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
  auto signedOut = client_->Delete("/api/v1/session", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}});
  ASSERT_TRUE(signedOut);
  ASSERT_EQ(signedOut->status, 200);
  // Checked every two seconds: well within twenty.
  const bool ended = stream.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the stream outlived its session";
  if (!ended) StopService();  // lets the reader go
}

}  // namespace
}  // namespace zentrel::server::test
