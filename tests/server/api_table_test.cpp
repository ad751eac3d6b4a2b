// Every endpoint, over HTTP against simulated devices, with no token, a
// wrong token and a good one, and with good input, malformed JSON, wrong
// types and values out of range: what each answers, and what reached the
// change operations (nothing on any refusal; the devices named, resolved,
// on success).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace zentrel::server::test {
namespace {

// One request and the outcome expected with the good token. The token is not part of it: the test
// sends each input three times and works out itself what the other two tokens should give.
struct Input {
  const char* variant;  // "good", "malformed JSON", "wrong types", "out of range"
  const char* method;
  // Sent as it stands, so it carries its own query and percent-encoding: "Demo%20Rx%2002" in a
  // path finds a device by name, while the same encoding inside a JSON body is not undone and ends
  // in 404.
  std::string path;
  std::string body;
  const char* contentType;
  // Holds for the good token alone; with the other two the test expects 401 whatever stands here.
  int status;
  // What reached the change operations on success (empty: nothing), and the
  // addresses of the devices it was given.
  std::string operation;
  std::vector<std::string> ips;
};

// One test instance. Its inputs run in the listed order against the same running service, so a
// change made by one is still in force for the next.
struct Endpoint {
  const char* name;
  std::vector<Input> inputs;  // the first is the good one
};

// Reaches the server with POST, PUT and PATCH; Send passes no content type for GET and DELETE,
// where the field is just filled in.
const char* kJson = "application/json";
const char* kImage = "application/octet-stream";

std::vector<Endpoint> Endpoints() {
  return {
      {"devices", {{"good", "GET", "/api/v1/devices", "", kJson, 200, "", {}}}},
      {"device",
       {{"good", "GET", "/api/v1/devices/127.0.2.1", "", kJson, 200, "", {}},
        {"by name", "GET", "/api/v1/devices/Demo%20Rx%2002", "", kJson, 200, "", {}},
        {"out of range", "GET", "/api/v1/devices/127.0.9.9", "", kJson, 404, "", {}}}},
      {"settings",
       {{"good",
         "PATCH",
         "/api/v1/devices/127.0.2.1/settings",
         R"({"osd": "on", "screen": true})",
         kJson,
         200,
         "settings",
         {"127.0.2.1"}},
        {"malformed JSON",
         "PATCH",
         "/api/v1/devices/127.0.2.1/settings",
         R"({"osd": )",
         kJson,
         400,
         "",
         {}},
        {"wrong types",
         "PATCH",
         "/api/v1/devices/127.0.2.1/settings",
         R"({"osd": ["on"]})",
         kJson,
         400,
         "",
         {}},
        {"wrong types",
         "PATCH",
         "/api/v1/devices/127.0.2.1/settings",
         R"(["osd"])",
         kJson,
         400,
         "",
         {}},
        {"out of range",
         "PATCH",
         "/api/v1/devices/127.0.9.9/settings",
         R"({"osd": "on"})",
         kJson,
         404,
         "",
         {}},
        // A dry run answers what would be written; nothing reaches a device.
        {"good",
         "PATCH",
         "/api/v1/devices/127.0.2.1/settings?dry_run=1",
         R"({"osd": "on"})",
         kJson,
         200,
         "",
         {}},
        {"out of range",
         "PATCH",
         "/api/v1/devices/127.0.2.1/settings?dry_run=1",
         R"({"osd": "sometimes"})",
         kJson,
         400,
         "",
         {}}}},
      {"reboot",
       {{"good",
         "POST",
         "/api/v1/devices/02547F000101/reboot",
         "",
         kJson,
         200,
         "reboot",
         {"127.0.1.1"}},
        {"malformed JSON", "POST", "/api/v1/devices/127.0.1.1/reboot", "{", kJson, 400, "", {}},
        {"wrong types", "POST", "/api/v1/devices/127.0.1.1/reboot", "[]", kJson, 400, "", {}},
        {"out of range", "POST", "/api/v1/devices/%01/reboot", "", kJson, 400, "", {}}}},
      {"factory-reset",
       {{"good",
         "POST",
         "/api/v1/devices/127.0.2.2/factory-reset",
         R"({"confirm": true})",
         kJson,
         200,
         "factory-reset",
         {"127.0.2.2"}},
        {"malformed JSON",
         "POST",
         "/api/v1/devices/127.0.2.2/factory-reset",
         R"({"confirm": tru)",
         kJson,
         400,
         "",
         {}},
        {"wrong types",
         "POST",
         "/api/v1/devices/127.0.2.2/factory-reset",
         R"({"confirm": "yes"})",
         kJson,
         400,
         "",
         {}},
        {"out of range",
         "POST",
         "/api/v1/devices/127.0.2.2/factory-reset",
         R"({"confirm": false})",
         kJson,
         400,
         "",
         {}}}},
      {"routes", {{"good", "GET", "/api/v1/routes", "", kJson, 200, "", {}}}},
      {"route",
       {{"out of range",
         "PUT",
         "/api/v1/routes/127.0.2.2",
         R"({"tx": "Demo%20Tx%2001"})",
         kJson,
         404,
         "",
         {}},
        {"good",
         "PUT",
         "/api/v1/routes/127.0.2.2",
         R"({"tx": "Demo Tx 01"})",
         kJson,
         200,
         "route",
         {"127.0.2.2", "127.0.1.1"}},
        {"malformed JSON",
         "PUT",
         "/api/v1/routes/127.0.2.2",
         R"({"tx" "127.0.1.1"})",
         kJson,
         400,
         "",
         {}},
        {"wrong types", "PUT", "/api/v1/routes/127.0.2.2", R"({"tx": 1})", kJson, 400, "", {}},
        {"out of range",
         "PUT",
         "/api/v1/routes/127.0.2.2",
         R"({"tx": "127.0.2.1"})",
         kJson,
         400,
         "",
         {}},
        {"out of range",
         "PUT",
         "/api/v1/routes/127.0.1.1",
         R"({"tx": "127.0.1.1"})",
         kJson,
         400,
         "",
         {}}}},
      {"backup",
       {{"good",
         "GET",
         "/api/v1/backup",
         "",
         kJson,
         200,
         "backup",
         {"127.0.1.1", "127.0.2.1", "127.0.2.2"}},
        {"out of range", "GET", "/api/v1/backup?devices=all", "", kJson, 400, "", {}}}},
      {"restore",
       {{"good",
         "POST",
         "/api/v1/restore?dry_run=1",
         R"({"format": "zentrel-settings-backup"})",
         kJson,
         200,
         "restore-dry-run",
         {"127.0.1.1", "127.0.2.1", "127.0.2.2"}},
        {"malformed JSON", "POST", "/api/v1/restore", "format: backup", kJson, 400, "", {}},
        {"wrong types", "POST", "/api/v1/restore", "[1, 2]", kJson, 400, "", {}},
        {"out of range", "POST", "/api/v1/restore?dry_run=7", "{}", kJson, 400, "", {}}}},
      {"upgrades",
       {{"good",
         "POST",
         "/api/v1/upgrades?kind=rx&targets=127.0.2.1,02527F000202&parallel=2",
         "IMAGE",
         kImage,
         202,
         "upgrade",
         {"127.0.2.1", "127.0.2.2"}},
        {"wrong types",
         "POST",
         "/api/v1/upgrades?kind=rx&targets=127.0.2.1&parallel=two",
         "IMAGE",
         kImage,
         400,
         "",
         {}},
        {"wrong types",
         "POST",
         "/api/v1/upgrades?kind=rx&targets=127.0.2.1",
         "{}",
         kJson,
         400,
         "",
         {}},
        {"out of range",
         "POST",
         "/api/v1/upgrades?kind=rx&targets=127.0.2.1&parallel=999",
         "IMAGE",
         kImage,
         400,
         "",
         {}},
        {"out of range",
         "POST",
         "/api/v1/upgrades?kind=tx&targets=127.0.2.1",
         "IMAGE",
         kImage,
         400,
         "",
         {}},
        {"out of range",
         "POST",
         "/api/v1/upgrades?kind=rx&targets=127.0.9.9",
         "IMAGE",
         kImage,
         404,
         "",
         {}}}},
      {"upgrade-job",
       {{"good", "GET", "/api/v1/upgrades/job-1", "", kJson, 200, "job job-1", {}},
        {"good", "DELETE", "/api/v1/upgrades/job-1", "", kJson, 200, "cancel job-1", {}},
        {"wrong types", "GET", "/api/v1/upgrades/job%201", "", kJson, 400, "", {}}}},
      {"events",
       {{"good", "GET", "/api/v1/events?since=0&limit=10", "", kJson, 200, "", {}},
        {"wrong types", "GET", "/api/v1/events?since=abc", "", kJson, 400, "", {}},
        {"out of range", "GET", "/api/v1/events?limit=5000", "", kJson, 400, "", {}},
        {"out of range", "GET", "/api/v1/events?since=-1", "", kJson, 400, "", {}},
        {"good",
         "GET",
         "/api/v1/events?order=newest&before=50&device=127.0.2.1&what=found&limit=5",
         "",
         kJson,
         200,
         "",
         {}},
        {"wrong types", "GET", "/api/v1/events?order=up", "", kJson, 400, "", {}},
        {"out of range", "GET", "/api/v1/events?device=127.0.9.9", "", kJson, 404, "", {}}}},
      {"settings-forms", {{"good", "GET", "/api/v1/settings", "", kJson, 200, "", {}}}},
      {"openapi", {{"good", "GET", "/api/v1/openapi.json", "", kJson, 200, "", {}}}},
      {"metrics", {{"good", "GET", "/metrics", "", kJson, 200, "", {}}}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Endpoint. Without it a parameter would be printed as a dump of its raw bytes.
void PrintTo(const Endpoint& endpoint, std::ostream* out) { *out << endpoint.name; }

// Sends the text on a new connection and reads the answer's first bytes
// (until the server has answered or ten seconds pass).
std::string RawExchange(int port, const std::string& text) {
  // A bare socket, because the callers declare a Content-Length and then send no body, which an
  // HTTP client would not do for them.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds recv below: a server that waits for the missing body makes the test fail after ten
  // seconds instead of hanging it.
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  // MSG_NOSIGNAL turns a connection already closed by the server into a failed send; otherwise
  // SIGPIPE would end the whole test process. A partial send counts as a failure too.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    char buffer[512];
    // Read once, so this may be just the start of the answer. That is enough for the callers,
    // which compare the status line's first twelve characters, as in "HTTP/1.1 413".
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means closed without an answer, -1 an error or the time-out; both leave the answer empty.
    if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  // Empty after any failure, which the callers' prefix checks then report as a mismatch.
  return answer;
}

// GoogleTest builds a new fixture for each endpoint, so what one endpoint's inputs change does not
// carry over to another's.
class ApiTable : public ServerFixture, public ::testing::WithParamInterface<Endpoint> {};

Result Send(HttpClient& client, const Input& input, const Headers& headers) {
  // Copied into a string so that == compares the text and not the pointers.
  const std::string method = input.method;
  if (method == "GET") return client.Get(input.path.c_str(), headers);
  if (method == "DELETE") return client.Delete(input.path.c_str(), headers);
  if (method == "POST")
    return client.Post(input.path.c_str(), headers, input.body, input.contentType);
  if (method == "PUT")
    return client.Put(input.path.c_str(), headers, input.body, input.contentType);
  // The fallback: any method not named above, a misspelt one included, goes out as PATCH.
  return client.Patch(input.path.c_str(), headers, input.body, input.contentType);
}

TEST_P(ApiTable, AnswersAndReachesTheDevicesOnlyWhenAllowedAndValid) {
  StartService();
  // The table expects particular devices to be found, and a backup to name all three, so no
  // request goes out before they are online.
  ASSERT_TRUE(WaitForAllOnline());
  const std::string wrong = NewAccessToken();
  for (const Input& input : GetParam().inputs) {
    for (const std::string& token : {std::string(), wrong, Token()}) {
      const bool good = token == Token();
      // All inputs and tokens share the assertions below; the trace tells which combination
      // failed.
      SCOPED_TRACE(std::string(input.variant) + " " + input.method + " " + input.path + " " +
                   input.body +
                   (token.empty() ? " (no token)"
                    : good        ? " (good token)"
                                  : " (wrong token)"));
      // Leaves just this request's calls to be counted. In "upgrade-job", for example, the GET and
      // the DELETE each make one call, and without clearing the second would find two.
      changes_->Clear();
      auto result = Send(*client_, input, Bearer(token));
      // No response at all ends the test here, since the lines below dereference the result.
      ASSERT_TRUE(result);
      // The token is judged before the input: a request that would earn 400 or 404 with the good
      // token must still answer 401 without it, and so reveals nothing about devices or syntax.
      const int expected = good ? input.status : 401;
      EXPECT_EQ(result->status, expected) << result->body;
      const auto calls = changes_->Calls();
      if (!good || input.operation.empty()) {
        // The message is evaluated only when the expectation fails, that is when there is a call,
        // so front() is not taken from an empty list.
        EXPECT_TRUE(calls.empty()) << "reached: " << calls.front().operation;
        // Successful reads skip this check, as their bodies need not be JSON objects.
        if (result->status >= 400) {
          // With exceptions turned off, text that is not JSON gives a discarded value, which fails
          // is_object() below and gets the body printed.
          const auto body = nlohmann::json::parse(result->body, nullptr, false);
          ASSERT_TRUE(body.is_object()) << result->body;
          // contains() must come first: on a const object, operator[] may not be used with a
          // missing key.
          EXPECT_TRUE(body.contains("error") && body["error"].is_string()) << result->body;
        }
        continue;
      }
      // Fatal, because calls[0] is read next; a second call for one request is as wrong as none.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].operation, input.operation);
      // The reads of a backup and of a job are made for whoever asks.
      const bool byCaller = input.operation != "backup" && input.operation.rfind("job ", 0) != 0;
      // "job job-1" starts with "job " and expects an empty token, whereas "cancel job-1" does not
      // and expects "tester", as do the other changes.
      EXPECT_EQ(calls[0].token, byCaller ? "tester" : "");
      std::vector<std::string> ips;
      for (const DeviceRef& device : calls[0].devices) ips.push_back(FormatDottedQuad(device.ip));
      EXPECT_EQ(ips, input.ips);
    }
  }
}

// Parameter names may hold only letters, digits and underscores, hence "factory-reset" becomes
// "factory_reset".
INSTANTIATE_TEST_SUITE_P(Endpoints, ApiTable, ::testing::ValuesIn(Endpoints()),
                         [](const ::testing::TestParamInfo<Endpoint>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// The liveness check needs no token, and a wrong one does not matter.
TEST_F(ServerFixture, HealthNeedsNoToken) {
  // Unlike the table test this does not wait for the devices: the answer must be 200 even before
  // they are found.
  StartService();
  for (const std::string& token : {std::string(), NewAccessToken()}) {
    auto result = client_->Get("/healthz", Bearer(token));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
}

// A body of a form, which HTTP libraries read into the query's values, is
// refused before anything reads it; so is a body over the limit, from its
// declared length alone.
TEST_F(ServerFixture, FormsAndOversizedBodiesAreRefusedUnread) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  // The token is good and the device exists, so the content type is the one thing left to refuse.
  auto form = client_->Patch("/api/v1/devices/127.0.2.1/settings", Bearer(Token()), "osd=on",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 415);
  // Only the headers are sent: the answer comes without the body.
  const std::string large =
      RawExchange(service_->HttpPort(),
                  "PATCH /api/v1/devices/127.0.2.1/settings HTTP/1.1\r\nHost: x\r\n"
                  "Authorization: Bearer " +
                      Token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n");
  // Declared one byte over the limit, the smallest length that must be refused. rfind with
  // position 0 matches only at the very start.
  EXPECT_EQ(large.rfind("HTTP/1.1 413", 0), 0u) << large;
  // Without a token nothing is read either, whatever the length.
  const std::string stranger =
      RawExchange(service_->HttpPort(),
                  "POST /api/v1/upgrades?kind=rx&targets=127.0.2.1 HTTP/1.1\r\nHost: x\r\n"
                  "Content-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\n");
  EXPECT_EQ(stranger.rfind("HTTP/1.1 401", 0), 0u) << stranger;
  // Checked once for all three requests, none of which may have made a call.
  EXPECT_TRUE(changes_->Calls().empty());
}

}  // namespace
}  // namespace zentrel::server::test

namespace zentrel::server::test {
namespace {

// Connections that send nothing, or stop half-way through their headers,
// hold a worker only until the read time-out: with every worker and the
// whole queue taken by them, a request is still answered.
TEST_F(ServerFixture, SilentConnectionsDoNotHoldTheWorkersForGood) {
  // These must be set before StartService, which starts the service with them.
  settings_.http.workers = 2;
  settings_.http.queuedConnections = 2;
  settings_.http.readTimeoutSeconds = 1;
  StartService();
  std::vector<int> silent;
  // Six is more than the two workers and two queue places together, so no place is left for the
  // real request until a time-out frees one.
  for (int i = 0; i < 6; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(service_->HttpPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections 1, 3 and 5 send part of a request; 0, 2 and 4 stay silent.
    if (i % 2) {
      // The empty line that would end the headers is left out, so the server has to go on waiting
      // for more.
      const std::string half = "GET /api/v1/devices HTTP/1.1\r\nHost: x\r\n";
      ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
    // Kept open until the request has been answered: closing a socket earlier would free its
    // worker without the read time-out being put to the test.
    silent.push_back(fd);
  }
  auto result = client_->Get("/api/v1/devices", Bearer(Token()));
  // Closed before the assertion, which returns from the test on failure and would leave them open.
  for (int fd : silent) ::close(fd);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}

}  // namespace
}  // namespace zentrel::server::test
