// The control port and the routing presets in a whole server over simulated
// devices (the change operations recorded, not sent): what a control
// processor's commands and the preset API reach, and what they refuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "server_fixture.h"

namespace zentrel::server::test {
namespace {

using Json = nlohmann::json;

// Two transmitters (groups 1 and 2) and three receivers (groups 1, 2, 1).
class ControlServer : public ServerFixture {
 protected:
  // The simulator numbers transmitters first: indexes 0 and 1 are the transmitters and 2 to 4 the
  // receivers, so State(2) is "Demo Rx 01" and State(4) "Demo Rx 03".
  int Transmitters() const override { return 2; }
  int Receivers() const override { return 3; }

  // The answer lines of one command, up to and with its OK or ERROR line.
  std::vector<std::string> Command(const std::string& line) {
    // Connects at the first command and keeps the connection for the test, so that "notify on"
    // stays in force. The service must have started by then, as the port number comes from it.
    if (socket_ < 0) {
      socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(service_->ControlPortNumber()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    const std::string bytes = line + "\r\n";
    ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // An empty line stands for a timeout or a closed connection. The lines read so far are then
    // returned without an OK or ERROR at the end, and the caller's comparison fails.
    std::vector<std::string> lines;
    for (;;) {
      const std::string next = Line();
      if (next.empty()) break;
      lines.push_back(next);
      if (next.rfind("OK", 0) == 0 || next.rfind("ERROR", 0) == 0) break;
    }
    return lines;
  }
  // Returns the text up to the next CR LF and leaves what follows in buffer_ for the next call. Up
  // to 300 waits of 100 ms give a quiet port about 30 seconds before the result is empty.
  std::string Line() {
    for (int waited = 0; waited < 300; ++waited) {
      // The buffer is searched before the socket is polled, as one read may bring several lines.
      // Polling first would wait for bytes that have already come.
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      pollfd wait{socket_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return "";
  }
  // The service with the real change operations: routes reach the devices.
  void StartServiceOverTheLink() {
    // Made with MakeDeviceChanges and no recorder, so a test that starts this way checks routing
    // by the simulator's state and not by Routes().
    service_ = std::make_unique<Service>(settings_, MakeDeviceChanges, nullptr);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    // The store is given the token's hash, while the plain text stays in token_ for the requests
    // the test sends.
    token_ = NewAccessToken();
    ASSERT_TRUE(service_->GetStore()->AddToken(StoredToken{"tester", HashAccessToken(token_), 1}));
    client_ = std::make_unique<HttpClient>("127.0.0.1", service_->HttpPort());
    client_->set_read_timeout(60, 0);
  }

  void TearDown() override {
    // Still -1 when the test sent no command, and then there is nothing to close.
    if (socket_ >= 0) ::close(socket_);
    ServerFixture::TearDown();
  }

  // The recorded calls of the one operation, in the order they were made. Reboots and other
  // operations are left out, so a test can count routes by the size.
  std::vector<RecordingChanges::Call> Routes() {
    std::vector<RecordingChanges::Call> routes;
    for (const auto& call : changes_->Calls()) {
      if (call.operation == "route") routes.push_back(call);
    }
    return routes;
  }

  // Sends one API request and returns the parsed body. Without a response the result is null and
  // *status keeps the value it had; a body that is not JSON gives a discarded value instead of an
  // exception.
  Json Request(const char* method, const std::string& path, const std::string& body, int* status,
               const std::string& token) {
    Result response =
        client_->Send(method, path, Bearer(token), body, body.empty() ? "" : "application/json");
    if (!response) return Json();
    *status = response->status;
    return Json::parse(response->body, nullptr, false);
  }

 private:
  int socket_ = -1;
  std::string buffer_;
};

// The receivers' groups 1, 2, 1 put the first and third under the first transmitter and the second
// under the other, which is what the first "matrix get" shows.
TEST_F(ControlServer, MatrixSetReachesTheReceiversNamedAndNothingElse) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  EXPECT_EQ(Command("matrix get"),
            (std::vector<std::string>{"\"Demo Tx 01\" \"Demo Rx 01\" \"Demo Rx 03\"",
                                      "\"Demo Tx 02\" \"Demo Rx 02\"", "OK matrix get"}));
  // One unknown name: nothing is sent.
  EXPECT_EQ(Command("matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 09\"")
                .back()
                .rfind("ERROR no known device", 0),
            0u);
  // "Demo Rx 01" is known and comes before the unknown name, so an empty list shows that names are
  // all looked up before the first route.
  EXPECT_TRUE(Routes().empty());
  // The command word is read in either case and answered in lower case.
  const auto answer = Command("MATRIX SET \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"");
  EXPECT_EQ(answer,
            std::vector<std::string>{"OK matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\""});
  const auto routes = Routes();
  // One call for each receiver, in the order given: the receiver is device 0 of the call and the
  // transmitter device 1. The caller recorded is the control port's own, as no API token is
  // involved.
  ASSERT_EQ(routes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(routes[i].devices.at(0).name, i == 0 ? "Demo Rx 01" : "Demo Rx 03");
    EXPECT_EQ(routes[i].devices.at(1).name, "Demo Tx 02");
    EXPECT_EQ(routes[i].token, kControlPortCaller);
  }
  const auto list = Command("device list");
  // Five devices and the OK line that ends the answer.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back(), "OK device list 5");
  EXPECT_EQ(Command("device reboot \"Demo Rx 02\""),
            std::vector<std::string>{"OK device reboot \"Demo Rx 02\""});
}

TEST_F(ControlServer, PresetsAreSavedRecalledAndDeletedWithEvents) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  int status = 0;
  // Saved from the current routing.
  Json saved = Request("PUT", "/api/v1/presets/Everyday", "{}", &status, Token());
  ASSERT_EQ(status, 200) << saved.dump();
  // An empty object as the body saves the routing as it stands, with one entry for each of the
  // three receivers.
  EXPECT_EQ(saved["routing"].size(), 3u);
  // Given in full: every receiver to the second transmitter.
  const auto fleet = service_->Watcher()->Snapshot();
  // A preset's routing is written in MAC addresses, so the names are looked up in the watcher's
  // snapshot first. The order in rx does not matter, as all three go to the same transmitter.
  std::string tx2, rx[3];
  int r = 0;
  for (const KnownDevice& known : fleet->devices) {
    if (known.device.kind == DeviceKind::Transmitter && known.Ref().name == "Demo Tx 02")
      tx2 = known.mac;
    if (known.device.kind == DeviceKind::Receiver) rx[r++] = known.mac;
  }
  const Json given{{"routing", {{rx[0], tx2}, {rx[1], tx2}, {rx[2], tx2}}}};
  // The name is percent-encoded in the path, and the answer gives it back decoded.
  ASSERT_EQ(
      Request("PUT", "/api/v1/presets/All%20to%20Tx%202", given.dump(), &status, Token())["name"],
      "All to Tx 2");
  EXPECT_EQ(status, 200);

  // Refused before anything: no token, a bad name, a bad routing.
  Request("POST", "/api/v1/presets/Everyday/recall", "", &status, "");
  EXPECT_EQ(status, 401);
  Request("PUT", "/api/v1/presets/" + std::string(65, 'x'), "{}", &status, Token());
  EXPECT_EQ(status, 400);
  Request("PUT", "/api/v1/presets/Bad", R"({"routing": {"nonsense": "x"}})", &status, Token());
  EXPECT_EQ(status, 400);
  Request("POST", "/api/v1/presets/Nobody/recall", "", &status, Token());
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(Routes().empty());

  // The recall routes only the two receivers not on the second transmitter.
  Json recalled = Request("POST", "/api/v1/presets/All%20to%20Tx%202/recall", "", &status, Token());
  ASSERT_EQ(status, 200) << recalled.dump();
  // "Demo Rx 02" starts in group 2, the second transmitter's, so of three receivers two are routed
  // and one is left alone.
  EXPECT_EQ(recalled["summary"], "2 routed, 1 already so");
  EXPECT_EQ(Routes().size(), 2u);
  // From the control port too.
  EXPECT_EQ(Command("preset list"),
            (std::vector<std::string>{"\"All to Tx 2\"", "Everyday", "OK preset list 2"}));
  // The recall before this was recorded and not sent, so the simulated receivers are still in
  // groups 1, 2, 1, which is what "Everyday" holds. That gives 0 routed and 3 already so.
  EXPECT_EQ(Command("preset recall Everyday").back(),
            "OK preset recall Everyday: 0 routed, 3 already so");

  Request("DELETE", "/api/v1/presets/Everyday", "", &status, Token());
  EXPECT_EQ(status, 200);
  Request("GET", "/api/v1/presets/Everyday", "", &status, Token());
  EXPECT_EQ(status, 404);
  const Json events = Request("GET", "/api/v1/events?limit=1000", "", &status, Token());
  std::multiset<std::string> kinds;
  for (const Json& event : events["events"]) kinds.insert(event["what"].get<std::string>());
  // Two presets were saved and two recalled, one by the API and one by the control port; the
  // recall that routed nothing counts too. The refused requests add no event.
  EXPECT_EQ(kinds.count("preset-saved"), 2u);
  EXPECT_EQ(kinds.count("preset-recalled"), 2u);
  EXPECT_EQ(kinds.count("preset-deleted"), 1u);
}

// Here the routes go to the simulated devices, so each "matrix get" shows what the command before
// it did.
TEST_F(ControlServer, ARoutingChangedAwayIsBroughtBackByItsPreset) {
  StartServiceOverTheLink();
  ASSERT_TRUE(WaitForAllOnline());
  const std::vector<std::string> before = Command("matrix get");
  ASSERT_EQ(before, (std::vector<std::string>{"\"Demo Tx 01\" \"Demo Rx 01\" \"Demo Rx 03\"",
                                              "\"Demo Tx 02\" \"Demo Rx 02\"", "OK matrix get"}));
  int status = 0;
  Request("PUT", "/api/v1/presets/Usual", "{}", &status, Token());
  ASSERT_EQ(status, 200);

  EXPECT_EQ(Command("matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"").back(),
            "OK matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"");
  EXPECT_EQ(Command("matrix get"),
            (std::vector<std::string>{"\"Demo Tx 01\"",
                                      "\"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 02\" \"Demo Rx 03\"",
                                      "OK matrix get"}));
  // The devices themselves took the group.
  EXPECT_EQ(simulator_->State(2).groupId, 2);
  EXPECT_EQ(simulator_->State(4).groupId, 2);

  // Receivers 1 and 3 were moved and go back. The second stayed on its transmitter throughout and
  // makes up the "1 already so".
  EXPECT_EQ(Command("preset recall Usual").back(),
            "OK preset recall Usual: 2 routed, 1 already so");
  EXPECT_EQ(Command("matrix get"), before);
  EXPECT_EQ(simulator_->State(2).groupId, 1);
  EXPECT_EQ(simulator_->State(4).groupId, 1);
}

TEST_F(ControlServer, ANotifyingConnectionHearsTheEvents) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  EXPECT_EQ(Command("notify on"), std::vector<std::string>{"OK notify on"});
  int status = 0;
  Request("PUT", "/api/v1/presets/Now", "{}", &status, Token());
  ASSERT_EQ(status, 200);
  // The event comes without a command, on the connection that asked for it, so it is read with
  // Line() and not with Command().
  const std::string line = Line();
  EXPECT_EQ(line.rfind("EVENT ", 0), 0u) << line;
  EXPECT_NE(line.find(" preset-saved - - {"), std::string::npos) << line;
}

TEST_F(ControlServer, AControlPortTakenFailsTheStartAtOnce) {
  // Bound with no port number, so the system picks a free one and getsockname tells which. The
  // socket stays open until after Start, which keeps the port taken.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  socklen_t length = sizeof local;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length);
  settings_.controlPort.port = ntohs(local.sin_port);
  // Stopped by the failed start itself, which must not wait on threads it
  // had started before the control port.
  Service service(
      settings_,
      [](std::function<void(StoredEvent)>) { return std::make_unique<RecordingChanges>(); },
      nullptr);
  std::string error;
  EXPECT_FALSE(service.Start(&error));
  // The words of the port's own failure with "control port: " put before them, so whoever starts
  // the server can tell which listener failed.
  EXPECT_EQ(error, "control port: cannot listen on 127.0.0.1:" +
                       std::to_string(settings_.controlPort.port) + ": address already in use");
  ::close(taken);
}

TEST_F(ControlServer, ADeviceNamedWithALineEndForgesNoAnswer) {
  const std::string forged = "Lobby\r\nOK device reboot X";
  // Done before the service starts, so its first reading already has this name. The field is
  // cleared first, so that nothing of a longer old name is left behind the new one.
  simulator_->ModifyState(2, [&](sim::DeviceState& state) {
    std::memset(state.record.deviceName, 0, sizeof state.record.deviceName);
    std::memcpy(state.record.deviceName, forged.data(), forged.size());
  });
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  // Being online does not by itself show that the name has been read, so this waits for the forged
  // name in a reading. A device without a name yet compares as null and does not match.
  ASSERT_TRUE(WaitFor([&] {
    for (const KnownDevice& known : service_->Watcher()->Snapshot()->devices) {
      if (known.reading.value("name", Json()) == Json(forged)) return true;
    }
    return false;
  }));
  // The backslashes are doubled for C++: the port gets \x0D and \x0A as four characters each,
  // turns them into the two bytes to find the device, and must write them the same way in its
  // answers.
  const std::string word = "\"Lobby\\x0D\\x0AOK device reboot X\"";
  // An unknown id is echoed as a word; had it been echoed as it came, the
  // rest of it would be read as the answer to the next command.
  EXPECT_EQ(Command("device get \"Nobody\\x0D\\x0AOK device get X\""),
            std::vector<std::string>{
                "ERROR no known device has the name \"Nobody\\x0D\\x0AOK device get X\""});
  const std::vector<std::string> got = Command("device get " + word);
  // Had the name been written as it is, its line end would cut this answer in two, and the second
  // part would be read as the answer to the reboot below.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("OK rx " + word + " 127.0.2.1 ", 0), 0u) << got[0];
  EXPECT_EQ(Command("device reboot " + word), std::vector<std::string>{"OK device reboot " + word});
  const std::vector<std::string> list = Command("device list");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back(), "OK device list 5");
}
}  // namespace
}  // namespace zentrel::server::test
