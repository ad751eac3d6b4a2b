// The control port: lines cut from a byte stream, words, the commands of a
// session against a recording backend, and the port itself on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/control/control_line.h"
#include "server/control/control_port.h"
#include "server/control/control_session.h"

namespace zentrel::server {
namespace {

using Lines = std::vector<std::string>;

// ---- lines and words --------------------------------------------------

Lines Split(const std::vector<std::string>& chunks, std::vector<bool>* tooLong = nullptr) {
  ControlLineSplitter splitter;
  std::vector<ControlLineSplitter::Line> lines;
  for (const std::string& chunk : chunks) splitter.Add(chunk, &lines);
  Lines texts;
  for (const auto& line : lines) {
    texts.push_back(line.text);
    if (tooLong) tooLong->push_back(line.tooLong);
  }
  return texts;
}

TEST(ControlLines, EveryLineEndIsOneEnd) {
  EXPECT_EQ(Split({"a\r\nb\nc\rd\r\n"}), (Lines{"a", "b", "c", "d"}));
  // CR and LF of one end arriving apart, and a line in pieces.
  EXPECT_EQ(Split({"mat", "rix get\r", "\nhelp\r"}), (Lines{"matrix get", "help"}));
  // An empty line is a line (the session answers it with nothing).
  EXPECT_EQ(Split({"\n\r\n"}), (Lines{"", ""}));
  EXPECT_EQ(Split({"no end yet"}), Lines{});
}

TEST(ControlLines, ALongLineIsRefusedOnceAndSkippedToItsEnd) {
  std::vector<bool> tooLong;
  const std::string longLine(kControlLineLimit + 10, 'x');
  const Lines lines =
      Split({longLine.substr(0, 3000), longLine.substr(3000), "\r\nhelp\r\n"}, &tooLong);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(tooLong[0]);
  EXPECT_EQ(lines[1], "help");
  EXPECT_FALSE(tooLong[1]);
  // A line of exactly the limit is taken.
  EXPECT_EQ(Split({std::string(kControlLineLimit, 'y') + "\n"}).at(0).size(), kControlLineLimit);
}

TEST(ControlWords, SplitsQuotesAndEscapes) {
  struct Case {
    std::string line;
    Lines words;
  };
  const Case cases[] = {
      {"matrix set tx1 rx1 rx2", {"matrix", "set", "tx1", "rx1", "rx2"}},
      {"  device\tget   \"Demo Rx 01\"  ", {"device", "get", "Demo Rx 01"}},
      {"device get \"say \\\"hi\\\"\"", {"device", "get", "say \"hi\""}},
      {"device get \"caf\\xC3\\xA9\"", {"device", "get", "caf\xC3\xA9"}},
      {"device get \"\"", {"device", "get", ""}},
      {"a\"b c\"d", {"ab cd"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Lines words;
    std::string error;
    EXPECT_TRUE(SplitControlWords(c.line, &words, &error)) << c.line << ": " << error;
    EXPECT_EQ(words, c.words) << c.line;
  }
  for (const std::string& bad : {std::string("device get \"open"), std::string("caf\xC3\xA9"),
                                 std::string("a\x01z"), std::string("\x7F")}) {
    Lines words;
    std::string error;
    EXPECT_FALSE(SplitControlWords(bad, &words, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ControlWords, AQuotedWordReadsBackAsItself) {
  for (const std::string& word :
       {std::string("plain"), std::string("Demo Rx 01"), std::string("say \"hi\""),
        std::string("back\\slash"), std::string("caf\xC3\xA9"), std::string(""),
        std::string("tab\there")}) {
    const std::string quoted = QuoteControlWord(word);
    Lines words;
    std::string error;
    ASSERT_TRUE(SplitControlWords("x " + quoted, &words, &error)) << quoted << ": " << error;
    ASSERT_EQ(words.size(), 2u) << quoted;
    EXPECT_EQ(words[1], word) << quoted;
  }
  EXPECT_EQ(QuoteControlWord("plain"), "plain");
}

TEST(ControlNetworks, ParsesAndMatches) {
  std::vector<ControlNetwork> networks;
  std::string error;
  ASSERT_TRUE(ParseControlNetworks("10.0.0.0/8,192.168.1.5", &networks, &error)) << error;
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_TRUE(NetworkHas(networks[0], 0x0A010203));
  EXPECT_FALSE(NetworkHas(networks[0], 0x0B000001));
  EXPECT_TRUE(NetworkHas(networks[1], 0xC0A80105));
  EXPECT_FALSE(NetworkHas(networks[1], 0xC0A80106));
  ASSERT_TRUE(ParseControlNetworks("0.0.0.0/0", &networks, &error));
  EXPECT_TRUE(NetworkHas(networks[0], 0xFFFFFFFF));
  for (const char* bad :
       {"", "10.0.0.0/33", "10.0.0/8", "10.0.0.0/", "10.0.0.0/8,", "host.example"}) {
    EXPECT_FALSE(ParseControlNetworks(bad, &networks, &error)) << bad;
  }
}

// ---- the session -------------------------------------------------------

// Two transmitters and three receivers; routes and reboots are recorded,
// never sent anywhere.
class RecordingBackend : public ControlBackend {
 public:
  RecordingBackend() {
    devices_ = {
        {DeviceKind::Transmitter, "Demo Tx 01", "127.0.5.1", "00:11:22:00:00:01", "online", 1},
        {DeviceKind::Transmitter, "Demo Tx 02", "127.0.5.2", "00:11:22:00:00:02", "online", 2},
        {DeviceKind::Receiver, "Demo Rx 01", "127.0.5.11", "00:11:22:00:00:11", "online", 1},
        {DeviceKind::Receiver, "Demo Rx 02", "127.0.5.12", "00:11:22:00:00:12", "offline", 7},
        {DeviceKind::Receiver, "Demo Rx 03", "127.0.5.13", "00:11:22:00:00:13", "online", 1},
    };
  }
  std::vector<ControlDevice> Devices() override {
    std::lock_guard<std::mutex> guard(lock);
    return devices_;
  }
  ControlOutcome Find(const std::string& id, ControlDevice* device) override {
    std::lock_guard<std::mutex> guard(lock);
    for (const ControlDevice& d : devices_) {
      if (d.name == id || d.ip == id || d.mac == id) {
        *device = d;
        return {true, ""};
      }
    }
    return {false, "no known device has the name '" + id + "'"};
  }
  ControlOutcome Route(const ControlDevice& receiver, const ControlDevice& transmitter) override {
    std::lock_guard<std::mutex> guard(lock);
    routes.push_back(receiver.name + "<-" + transmitter.name);
    if (receiver.status == "offline") return {false, "no answer"};
    for (ControlDevice& d : devices_) {
      if (d.mac == receiver.mac) d.group = transmitter.group;
    }
    events.emplace_back(static_cast<int64_t>(events.size() + 1), "route " + receiver.name);
    return {true, ""};
  }
  ControlOutcome Reboot(const ControlDevice& device) override {
    std::lock_guard<std::mutex> guard(lock);
    reboots.push_back(device.name);
    return {true, ""};
  }
  std::vector<std::string> PresetNames() override { return {"Lobby", "All to Tx 2"}; }
  ControlOutcome RecallPreset(const std::string& name) override {
    std::lock_guard<std::mutex> guard(lock);
    recalls.push_back(name);
    if (name != "Lobby") return {false, "no preset is named '" + name + "'"};
    return {true, "2 routed, 1 already there"};
  }
  std::vector<std::pair<int64_t, std::string>> EventsAfter(int64_t id, int limit) override {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::pair<int64_t, std::string>> after;
    for (const auto& event : events) {
      if (event.first > id && static_cast<int>(after.size()) < limit) after.push_back(event);
    }
    return after;
  }
  int64_t LastEventId() override {
    std::lock_guard<std::mutex> guard(lock);
    return events.empty() ? 0 : events.back().first;
  }

  std::mutex lock;
  Lines routes, reboots, recalls;
  std::vector<std::pair<int64_t, std::string>> events;

 private:
  std::vector<ControlDevice> devices_;
};

TEST(ControlSessionCommands, MatrixSetRoutesEveryReceiverAndGetShowsIt) {
  RecordingBackend backend;
  ControlSession session(&backend, nullptr);
  EXPECT_EQ(session.Handle("MATRIX Set \"Demo Tx 02\" \"Demo Rx 01\" 127.0.5.13"),
            Lines{"OK matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\""});
  EXPECT_EQ(backend.routes, (Lines{"Demo Rx 01<-Demo Tx 02", "Demo Rx 03<-Demo Tx 02"}));
  EXPECT_EQ(session.Handle("matrix get"),
            (Lines{"\"Demo Tx 01\"", "\"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"",
                   "none \"Demo Rx 02\"", "OK matrix get"}));
}

TEST(ControlSessionCommands, NothingIsRoutedWhenOneNameIsWrong) {
  struct Case {
    std::string line;
    std::string error;  // a part of the answer
  };
  const Case cases[] = {
      {"matrix set \"Demo Tx 02\" \"Demo Rx 01\" nobody", "nobody"},
      {"matrix set \"Demo Rx 01\" \"Demo Rx 03\"", "is a receiver, not a transmitter"},
      {"matrix set \"Demo Tx 01\" \"Demo Tx 02\"", "is a transmitter, not a receiver"},
      {"matrix set \"Demo Tx 01\"", "at least one receiver"},
      {"matrix flip", "matrix set"},
      {"matrix get now", "takes nothing more"},
  };
  for (const Case& c : cases) {
    RecordingBackend backend;
    ControlSession session(&backend, nullptr);
    const Lines answer = session.Handle(c.line);
    ASSERT_EQ(answer.size(), 1u) << c.line;
    EXPECT_EQ(answer[0].rfind("ERROR ", 0), 0u) << answer[0];
    EXPECT_NE(answer[0].find(c.error), std::string::npos) << answer[0];
    EXPECT_TRUE(backend.routes.empty()) << c.line;
  }
}

TEST(ControlSessionCommands, AReceiverThatFailsIsNamedWithTheCount) {
  RecordingBackend backend;
  ControlSession session(&backend, nullptr);
  const Lines answer = session.Handle("matrix set \"Demo Tx 01\" \"Demo Rx 02\" \"Demo Rx 03\"");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0], "ERROR \"Demo Rx 02\": no answer (1 of 2 routed)");
  EXPECT_EQ(backend.routes.size(), 2u);
}

TEST(ControlSessionCommands, DevicesPresetsAndErrors) {
  RecordingBackend backend;
  ControlSession session(&backend, nullptr);
  const Lines list = session.Handle("device list");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], "tx \"Demo Tx 01\" 127.0.5.1 00:11:22:00:00:01 online 1");
  EXPECT_EQ(list[5], "OK device list 5");
  EXPECT_EQ(session.Handle("device get 00:11:22:00:00:12"),
            Lines{"OK rx \"Demo Rx 02\" 127.0.5.12 00:11:22:00:00:12 offline 7"});
  EXPECT_EQ(session.Handle("device reboot 127.0.5.11"), Lines{"OK device reboot \"Demo Rx 01\""});
  EXPECT_EQ(backend.reboots, Lines{"Demo Rx 01"});
  EXPECT_EQ(session.Handle("preset list"), (Lines{"Lobby", "\"All to Tx 2\"", "OK preset list 2"}));
  EXPECT_EQ(session.Handle("preset recall Lobby"),
            Lines{"OK preset recall Lobby: 2 routed, 1 already there"});
  EXPECT_EQ(session.Handle("preset recall Nope"), Lines{"ERROR no preset is named 'Nope'"});
  for (const char* bad : {"frobnicate", "device", "device get", "device get a b", "preset",
                          "notify maybe", "device get \"open"}) {
    const Lines answer = session.Handle(bad);
    ASSERT_EQ(answer.size(), 1u) << bad;
    EXPECT_EQ(answer[0].rfind("ERROR ", 0), 0u) << bad << ": " << answer[0];
  }
  EXPECT_EQ(backend.reboots.size(), 1u);
  EXPECT_TRUE(session.Handle("").empty());
  EXPECT_EQ(session.Handle("help").back(), "OK help");
  EXPECT_FALSE(session.Ended());
  EXPECT_EQ(session.Handle("Quit"), Lines{"OK bye"});
  EXPECT_TRUE(session.Ended());
}

TEST(ControlSessionCommands, NotifySendsOnlyEventsAfterItWasTurnedOn) {
  RecordingBackend backend;
  ControlSession session(&backend, nullptr);
  session.Handle("matrix set \"Demo Tx 02\" \"Demo Rx 01\"");  // event 1, before notify
  EXPECT_TRUE(session.PendingEvents().empty());
  EXPECT_EQ(session.Handle("notify on"), Lines{"OK notify on"});
  EXPECT_TRUE(session.PendingEvents().empty());
  session.Handle("matrix set \"Demo Tx 02\" \"Demo Rx 03\"");  // event 2
  EXPECT_EQ(session.PendingEvents(), Lines{"EVENT 2 route Demo Rx 03"});
  EXPECT_TRUE(session.PendingEvents().empty());
  session.Handle("notify off");
  session.Handle("matrix set \"Demo Tx 01\" \"Demo Rx 03\"");
  EXPECT_TRUE(session.PendingEvents().empty());
}

TEST(ControlSessionCommands, APasswordComesFirst) {
  RecordingBackend backend;
  ControlSession session(&backend, [](const std::string& given) { return given == "s3cret"; });
  EXPECT_EQ(session.Handle("matrix set \"Demo Tx 02\" \"Demo Rx 01\""),
            Lines{"ERROR login first: login PASSWORD"});
  EXPECT_TRUE(backend.routes.empty());
  EXPECT_EQ(session.Handle("login wrong"), Lines{"ERROR wrong password"});
  EXPECT_TRUE(session.LoginFailed());
  EXPECT_EQ(session.Handle("device list"), Lines{"ERROR login first: login PASSWORD"});
  EXPECT_EQ(session.Handle("login s3cret"), Lines{"OK login"});
  EXPECT_EQ(session.Handle("device list").back(), "OK device list 5");
}

// ---- the port on loopback ----------------------------------------------

class Peer {
 public:
  explicit Peer(uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Peer() { ::close(socket_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) { ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The next line, without its CR LF; empty when the port closed or nothing
  // came within the wait.
  std::string Line(int waitMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || closed_) return "";
      pollfd wait{socket_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // True when the port closed the connection within the wait.
  bool ClosedWithin(int waitMs) {
    while (!closed_) {
      if (Line(waitMs).empty() && !closed_) return false;
    }
    return true;
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

ControlPortSettings LoopbackSettings() {
  ControlPortSettings settings;
  settings.port = 0;
  return settings;
}

TEST(ControlPortOnLoopback, LongLinesAndGarbageNeverEndTheConnection) {
  RecordingBackend backend;
  ControlPort port(&backend, LoopbackSettings());
  std::string error;
  ASSERT_TRUE(port.Start(&error)) << error;
  Peer peer(port.Port());
  ASSERT_TRUE(peer.Connected());
  peer.Send(std::string(10000, 'A') + "\r\n");
  EXPECT_EQ(peer.Line(), "ERROR line longer than 4096 bytes, skipped");
  peer.Send(std::string("\x00\xFF\x80garbage\x1B[2J", 14) + "\n");
  EXPECT_EQ(peer.Line().rfind("ERROR ", 0), 0u);
  peer.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"\r\n");
  EXPECT_EQ(peer.Line(), "OK matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"");
  peer.Send("matrix get\n");
  EXPECT_EQ(peer.Line(), "\"Demo Tx 01\"");
  EXPECT_EQ(peer.Line(), "\"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"");
  EXPECT_EQ(peer.Line(), "none \"Demo Rx 02\"");
  EXPECT_EQ(peer.Line(), "OK matrix get");
  peer.Send("quit\r");
  EXPECT_EQ(peer.Line(), "OK bye");
  EXPECT_TRUE(peer.ClosedWithin(5000));
  port.Stop();
}

TEST(ControlPortOnLoopback, ConnectionsAreBoundedAndIdleOnesClosed) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  settings.maxConnections = 3;
  settings.idle = std::chrono::milliseconds(3000);
  ControlPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Start(&error)) << error;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<Peer>(port.Port()));
    // The first listens for notifications and stays; the others go idle.
    peers.back()->Send(i == 0 ? "notify on\n" : "device get \"Demo Rx 01\"\n");
    EXPECT_EQ(peers.back()->Line().rfind("OK ", 0), 0u);
  }
  Peer fourth(port.Port());
  EXPECT_EQ(fourth.Line(), "ERROR too many connections (3); try again later");
  EXPECT_TRUE(fourth.ClosedWithin(5000));
  EXPECT_EQ(peers[1]->Line(), "ERROR idle too long, closing");
  EXPECT_TRUE(peers[1]->ClosedWithin(5000));
  EXPECT_TRUE(peers[2]->ClosedWithin(5000));
  // A route from another connection reaches the listener.
  Peer other(port.Port());
  other.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\"\n");
  EXPECT_EQ(other.Line().rfind("OK ", 0), 0u);
  EXPECT_EQ(peers[0]->Line(), "EVENT 1 route Demo Rx 01");
  port.Stop();
}

TEST(ControlPortOnLoopback, StrangersAndWrongPasswordsGetNothing) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  std::string error;
  ASSERT_TRUE(ParseControlNetworks("10.0.0.0/8", &settings.allow, &error));
  {
    ControlPort port(&backend, settings);
    ASSERT_TRUE(port.Start(&error)) << error;
    Peer stranger(port.Port());
    stranger.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\"\n");
    EXPECT_TRUE(stranger.ClosedWithin(5000));
  }
  settings.allow.clear();
  ASSERT_TRUE(ParseControlNetworks("127.0.0.0/8", &settings.allow, &error));
  settings.password = "s3cret";
  ControlPort port(&backend, settings);
  ASSERT_TRUE(port.Start(&error)) << error;
  Peer peer(port.Port());
  peer.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\"\nlogin guess\n");
  EXPECT_EQ(peer.Line(), "ERROR login first: login PASSWORD");
  EXPECT_EQ(peer.Line(), "ERROR wrong password");
  peer.Send("login s3cret\nmatrix set \"Demo Tx 02\" \"Demo Rx 01\"\n");
  EXPECT_EQ(peer.Line(), "OK login");
  EXPECT_EQ(peer.Line().rfind("OK matrix set", 0), 0u);
  std::lock_guard<std::mutex> guard(backend.lock);
  EXPECT_EQ(backend.routes, Lines{"Demo Rx 01<-Demo Tx 02"});
}

}  // namespace
}  // namespace zentrel::server
