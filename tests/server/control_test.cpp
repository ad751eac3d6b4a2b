// The control port: lines cut from a byte stream, words, the commands of a
// session against a recording backend, and the port itself on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "server/control/control_line.h"
#include "server/control/control_port.h"
#include "server/control/control_session.h"
#include "server/net/io_threads.h"

namespace zentrel::server {
namespace {

using Lines = std::vector<std::string>;

// ---- lines and words --------------------------------------------------

Lines Split(const std::vector<std::string>& chunks, std::vector<bool>* tooLong = nullptr) {
  // One splitter takes all the chunks, so an unfinished line and a CR at the end of a chunk carry
  // over into the next. With tooLong given, its entries run parallel to the texts returned.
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
  // CR LF, LF and CR each end a line once. Were CR LF taken as two ends, empty lines would stand
  // between these four.
  EXPECT_EQ(Split({"a\r\nb\nc\rd\r\n"}), (Lines{"a", "b", "c", "d"}));
  // CR and LF of one end arriving apart, and a line in pieces.
  EXPECT_EQ(Split({"mat", "rix get\r", "\nhelp\r"}), (Lines{"matrix get", "help"}));
  // An empty line is a line (the session answers it with nothing).
  EXPECT_EQ(Split({"\n\r\n"}), (Lines{"", ""}));
  // Text without an end stays in the splitter and gives no line.
  EXPECT_EQ(Split({"no end yet"}), Lines{});
}

TEST(ControlLines, ALongLineIsRefusedOnceAndSkippedToItsEnd) {
  std::vector<bool> tooLong;
  // Cut at 3000 bytes below. With the limit of 4096 that the port names in its answer, neither
  // piece is too long by itself, so the length has to be counted across chunks.
  const std::string longLine(kControlLineLimit + 10, 'x');
  const Lines lines =
      Split({longLine.substr(0, 3000), longLine.substr(3000), "\r\nhelp\r\n"}, &tooLong);
  // The long line gives one entry, however many pieces it came in, and the line after it is read
  // as usual.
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
  // Blanks and tabs part words, quotes keep them together, and \x with two hex digits gives a
  // byte. A quote may open in the middle of a word, so a"b c"d is the one word "ab cd", and "" is
  // a word that is empty.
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
  // Refused are a quote left open, bytes outside ASCII written raw instead of as \x escapes, and
  // control characters, DEL among them.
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
    // Quoting and splitting must be each other's inverse, since a controller may send back a name
    // just as the port printed it.
    const std::string quoted = QuoteControlWord(word);
    Lines words;
    std::string error;
    ASSERT_TRUE(SplitControlWords("x " + quoted, &words, &error)) << quoted << ": " << error;
    // The "x" comes first, so two words show that the quoted one neither fell apart at its blank
    // nor vanished when empty.
    ASSERT_EQ(words.size(), 2u) << quoted;
    EXPECT_EQ(words[1], word) << quoted;
  }
  // The round trip would pass with quotes around everything; this pins that a simple word goes
  // without.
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
  // An empty text, a length above 32, an address of three parts, a missing length, a comma with
  // nothing after it, and a host name.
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
  // The last field is the group, which ties a receiver to its transmitter. "Demo Rx 02" is offline
  // and in group 7, which no transmitter has, so it serves both as the route that fails and as the
  // receiver listed under "none".
  RecordingBackend() {
    devices_ = {
        {DeviceKind::Transmitter, "Demo Tx 01", "127.0.5.1", "00:11:22:00:00:01", "online", 1},
        {DeviceKind::Transmitter, "Demo Tx 02", "127.0.5.2", "00:11:22:00:00:02", "online", 2},
        {DeviceKind::Receiver, "Demo Rx 01", "127.0.5.11", "00:11:22:00:00:11", "online", 1},
        {DeviceKind::Receiver, "Demo Rx 02", "127.0.5.12", "00:11:22:00:00:12", "offline", 7},
        {DeviceKind::Receiver, "Demo Rx 03", "127.0.5.13", "00:11:22:00:00:13", "online", 1},
    };
  }
  // Returns a copy made under the lock, so the caller can go through it while another thread
  // routes or adds a device.
  std::vector<ControlDevice> Devices() override {
    std::lock_guard<std::mutex> guard(lock);
    return devices_;
  }
  // Takes the first device whose name, IP address or MAC address equals the id exactly. When there
  // is none, *device is left as it was.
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
    {
      // Held in a block of its own because AddEvent below takes the same mutex, which cannot be
      // locked twice by one thread: without the block a route would hang.
      std::lock_guard<std::mutex> guard(lock);
      // Recorded before the offline check, so routes counts the attempts, failed ones too.
      routes.push_back(receiver.name + "<-" + transmitter.name);
      if (receiver.status == "offline") return {false, "no answer"};
      // Changes the device kept here, found by MAC address, and not the caller's copy. The next
      // "matrix get" shows the new group.
      for (ControlDevice& d : devices_) {
        if (d.mac == receiver.mac) d.group = transmitter.group;
      }
    }
    AddEvent("route " + receiver.name);
    return {true, ""};
  }
  ControlOutcome Reboot(const ControlDevice& device) override {
    std::lock_guard<std::mutex> guard(lock);
    reboots.push_back(device.name);
    return {true, ""};
  }
  std::vector<std::string> PresetNames() override { return {"Lobby", "All to Tx 2"}; }
  // Records the name even when it fails. "Lobby" is the one preset that succeeds, and the text of
  // its outcome is the summary the session adds to its OK line.
  ControlOutcome RecallPreset(const std::string& name) override {
    std::lock_guard<std::mutex> guard(lock);
    recalls.push_back(name);
    if (name != "Lobby") return {false, "no preset is named '" + name + "'"};
    return {true, "2 routed, 1 already there"};
  }
  // Events newer than the id, oldest first and at most the limit. The list is in the order of its
  // numbers, so a caller that passes the last number it got goes on without gaps or repeats.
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
    // Numbers start at 1, so 0 means no event yet, and EventsAfter(0, ...) then begins with the
    // first.
    return events.empty() ? 0 : events.back().first;
  }
  uint64_t SubscribeEvents(std::function<void()> wake) override {
    std::lock_guard<std::mutex> guard(wakesLock_);
    // Each subscription gets a number not used before, so ending one cannot remove another.
    wakes_.emplace_back(++lastWake_, std::move(wake));
    return lastWake_;
  }
  void UnsubscribeEvents(uint64_t id) override {
    // AddEvent holds this lock while it calls the wakes. Once this returns, the wake removed is
    // neither running nor called again, and what it refers to may go.
    std::lock_guard<std::mutex> guard(wakesLock_);
    std::erase_if(wakes_, [id](const auto& wake) { return wake.first == id; });
  }

  // Numbers and keeps an event, then wakes the subscribers as the event log
  // does (outside the events' lock).
  void AddEvent(const std::string& words) {
    {
      std::lock_guard<std::mutex> guard(lock);
      // The number is the count so far plus one: 1 for the first event, 2 for the second. This
      // holds as long as nothing is taken out of the list.
      events.emplace_back(static_cast<int64_t>(events.size() + 1), words);
    }
    // The events' lock is free by now, so a wake may read the events at once. It must not
    // subscribe or unsubscribe, as wakesLock_ is held during the call.
    std::lock_guard<std::mutex> guard(wakesLock_);
    for (const auto& wake : wakes_) wake.second();
  }
  void AddDevice(const ControlDevice& device) {
    std::lock_guard<std::mutex> guard(lock);
    devices_.push_back(device);
  }

  // Public so that a test can hold it while it reads the lists below, which the port's threads
  // write.
  std::mutex lock;
  Lines routes, reboots, recalls;
  std::vector<std::pair<int64_t, std::string>> events;

 private:
  std::vector<ControlDevice> devices_;
  std::mutex wakesLock_;
  std::vector<std::pair<uint64_t, std::function<void()>>> wakes_;
  uint64_t lastWake_ = 0;
};

TEST(ControlSessionCommands, MatrixSetRoutesEveryReceiverAndGetShowsIt) {
  RecordingBackend backend;
  ControlSession session(&backend, nullptr);
  // The command word is in mixed case and the last receiver is given by its IP address. The answer
  // gives the names of the devices found, whichever way they were asked for.
  EXPECT_EQ(session.Handle("MATRIX Set \"Demo Tx 02\" \"Demo Rx 01\" 127.0.5.13"),
            Lines{"OK matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\""});
  EXPECT_EQ(backend.routes, (Lines{"Demo Rx 01<-Demo Tx 02", "Demo Rx 03<-Demo Tx 02"}));
  // A transmitter without receivers keeps its line, and receivers whose group no transmitter has
  // come under "none".
  EXPECT_EQ(session.Handle("matrix get"),
            (Lines{"\"Demo Tx 01\"", "\"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"",
                   "none \"Demo Rx 02\"", "OK matrix get"}));
}

TEST(ControlSessionCommands, NothingIsRoutedWhenOneNameIsWrong) {
  struct Case {
    std::string line;
    std::string error;  // a part of the answer
  };
  // An unknown name after a good one, a device of the wrong kind in either place, no receiver at
  // all, an unknown second word, and a word too many.
  const Case cases[] = {
      {"matrix set \"Demo Tx 02\" \"Demo Rx 01\" nobody", "nobody"},
      {"matrix set \"Demo Rx 01\" \"Demo Rx 03\"", "is a receiver, not a transmitter"},
      {"matrix set \"Demo Tx 01\" \"Demo Tx 02\"", "is a transmitter, not a receiver"},
      {"matrix set \"Demo Tx 01\"", "at least one receiver"},
      {"matrix flip", "matrix set"},
      {"matrix get now", "takes nothing more"},
  };
  for (const Case& c : cases) {
    // A new backend for each case, so that routes recorded by one cannot hide in or spoil the
    // next.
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
  // The offline receiver comes first and the other is still tried. Each of the two attempts is
  // recorded, hence "1 of 2 routed" and two entries in routes.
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
  // Kind, name, IP address, MAC address, state and group, with the name in quotes for its blanks.
  EXPECT_EQ(list[0], "tx \"Demo Tx 01\" 127.0.5.1 00:11:22:00:00:01 online 1");
  EXPECT_EQ(list[5], "OK device list 5");
  // The id may be any of the three that Find compares: here the MAC address, below the IP address.
  EXPECT_EQ(session.Handle("device get 00:11:22:00:00:12"),
            Lines{"OK rx \"Demo Rx 02\" 127.0.5.12 00:11:22:00:00:12 offline 7"});
  EXPECT_EQ(session.Handle("device reboot 127.0.5.11"), Lines{"OK device reboot \"Demo Rx 01\""});
  EXPECT_EQ(backend.reboots, Lines{"Demo Rx 01"});
  EXPECT_EQ(session.Handle("preset list"), (Lines{"Lobby", "\"All to Tx 2\"", "OK preset list 2"}));
  EXPECT_EQ(session.Handle("preset recall Lobby"),
            Lines{"OK preset recall Lobby: 2 routed, 1 already there"});
  EXPECT_EQ(session.Handle("preset recall Nope"), Lines{"ERROR no preset is named 'Nope'"});
  // Unknown words, missing or extra ones and an open quote: each gets a single ERROR line, so a
  // controller that waits for one answer per command stays in step.
  for (const char* bad : {"frobnicate", "device", "device get", "device get a b", "preset",
                          "notify maybe", "device get \"open"}) {
    const Lines answer = session.Handle(bad);
    ASSERT_EQ(answer.size(), 1u) << bad;
    EXPECT_EQ(answer[0].rfind("ERROR ", 0), 0u) << bad << ": " << answer[0];
  }
  // Still the one reboot from above: none of the bad lines reached the backend.
  EXPECT_EQ(backend.reboots.size(), 1u);
  // No answer at all, not even an OK, so a controller that sends blank lines does not get out of
  // step.
  EXPECT_TRUE(session.Handle("").empty());
  EXPECT_EQ(session.Handle("help").back(), "OK help");
  EXPECT_FALSE(session.Ended());
  // The session says goodbye and then reports itself ended; closing the connection is left to the
  // port.
  EXPECT_EQ(session.Handle("Quit"), Lines{"OK bye"});
  EXPECT_TRUE(session.Ended());
}

TEST(ControlSessionCommands, NotifySendsOnlyEventsAfterItWasTurnedOn) {
  RecordingBackend backend;
  ControlSession session(&backend, nullptr);
  session.Handle("matrix set \"Demo Tx 02\" \"Demo Rx 01\"");  // event 1, before notify
  // The route made event 1, but a session that has not asked for events has none pending.
  EXPECT_TRUE(session.PendingEvents().empty());
  EXPECT_EQ(session.Handle("notify on"), Lines{"OK notify on"});
  // "notify on" counts from the last event there is, so event 1 is not sent afterwards.
  EXPECT_TRUE(session.PendingEvents().empty());
  session.Handle("matrix set \"Demo Tx 02\" \"Demo Rx 03\"");  // event 2
  EXPECT_EQ(session.PendingEvents(), Lines{"EVENT 2 route Demo Rx 03"});
  // Each event is handed out once: the call before this took event 2, and the session remembers
  // how far it got.
  EXPECT_TRUE(session.PendingEvents().empty());
  session.Handle("notify off");
  session.Handle("matrix set \"Demo Tx 01\" \"Demo Rx 03\"");
  EXPECT_TRUE(session.PendingEvents().empty());
}

TEST(ControlSessionCommands, APasswordComesFirst) {
  RecordingBackend backend;
  // The function decides whether a password is right. The other session tests pass null here, and
  // those sessions take commands without a login.
  ControlSession session(&backend, [](const std::string& given) { return given == "s3cret"; });
  EXPECT_EQ(session.Handle("matrix set \"Demo Tx 02\" \"Demo Rx 01\""),
            Lines{"ERROR login first: login PASSWORD"});
  EXPECT_TRUE(backend.routes.empty());
  EXPECT_EQ(session.Handle("login wrong"), Lines{"ERROR wrong password"});
  // Tells the session's owner that the last login was wrong, apart from the answer's text.
  EXPECT_TRUE(session.LoginFailed());
  // A wrong guess leaves the session as locked as before.
  EXPECT_EQ(session.Handle("device list"), Lines{"ERROR login first: login PASSWORD"});
  EXPECT_EQ(session.Handle("login s3cret"), Lines{"OK login"});
  EXPECT_EQ(session.Handle("device list").back(), "OK device list 5");
}

// ---- the port on loopback ----------------------------------------------

class Peer {
 public:
  // `from`: the loopback address the connection comes from (null: any).
  explicit Peer(uint16_t port, const char* from = nullptr, int receiveBuffer = 0) {
    // The constructor connects at once and keeps the outcome for Connected(), so each test decides
    // whether a refusal matters.
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before the connect, since the TCP window is agreed on when the connection is made and a
    // later change may come too late.
    if (receiveBuffer > 0)
      ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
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
    // One deadline for the whole call: bytes that arrive without completing a line do not extend
    // it.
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
      // Reached after the buffer was searched, so lines that came before the port closed are still
      // handed out one by one.
      if (left <= 0 || closed_) return "";
      pollfd wait{socket_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // The end of the stream and a read error count alike as closed. The loop goes round once
        // more for a line already in the buffer.
        closed_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // True when the port closed the connection within the wait.
  bool ClosedWithin(int waitMs) {
    // Reads on until the close is seen and drops the lines that come before it, such as the reason
    // the port gives. Each line starts the wait anew, so a talkative port can take longer than
    // waitMs.
    while (!closed_) {
      if (Line(waitMs).empty() && !closed_) return false;
    }
    return true;
  }
  // Lines up to and with the first that begins OK or ERROR.
  Lines Answer() {
    Lines lines;
    for (;;) {
      std::string line = Line();
      // Nothing more came, so the answer is given as far as it got; a test has to check it for
      // being empty before it uses the last line.
      if (line.empty()) return lines;
      lines.push_back(line);
      if (line.rfind("OK", 0) == 0 || line.rfind("ERROR", 0) == 0) return lines;
    }
  }
  // Every byte until the port closes (at most the wait).
  std::string Rest(int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The poll lasts 100 ms at most, so the deadline is looked at again even when nothing arrives.
    while (!closed_ && std::chrono::steady_clock::now() < until) {
      pollfd wait{socket_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    std::string rest;
    // Takes what earlier calls left unread as well, line ends included, and leaves the buffer
    // empty.
    rest.swap(buffer_);
    return rest;
  }
  // Says what the reads so far have found. It does not look at the socket, so a close shows here
  // after the next read.
  bool Closed() const { return closed_; }

 private:
  int socket_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

ControlPortSettings LoopbackSettings() {
  ControlPortSettings settings;
  // The system picks a free port, which the test reads back with Port(), so tests that run side by
  // side do not collide.
  settings.port = 0;
  return settings;
}

// The port on io threads of its own, as the server runs it; the port goes
// before its threads.
struct RunningPort {
  RunningPort(ControlBackend* backend, const ControlPortSettings& settings, int threads = 2)
      : io(threads, nullptr), port(backend, io.Context(), settings) {}
  bool Open(std::string* error) {
    // Listening comes before the threads are started, so a port that cannot be opened fails here
    // with its error and nothing running.
    if (!port.Listen(error)) return false;
    io.Start();
    port.Start();
    return true;
  }
  uint16_t Port() const { return port.Port(); }

  // Must stay above the port: members are built in this order, and the port's constructor needs
  // the context. They are destroyed in reverse, so the context is still there while the port goes.
  IoThreads io;
  ControlPort port;
};

TEST(ControlPortOnLoopback, LongLinesAndGarbageNeverEndTheConnection) {
  RecordingBackend backend;
  RunningPort port(&backend, LoopbackSettings());
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  Peer peer(port.Port());
  ASSERT_TRUE(peer.Connected());
  // More than twice the limit in one line, and still a single answer, so the next Line() belongs
  // to the next command.
  peer.Send(std::string(10000, 'A') + "\r\n");
  EXPECT_EQ(peer.Line(), "ERROR line longer than 4096 bytes, skipped");
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end: 3 bytes, the 7 letters and the 4 of the escape sequence make 14.
  peer.Send(std::string("\x00\xFF\x80garbage\x1B[2J", 14) + "\n");
  EXPECT_EQ(peer.Line().rfind("ERROR ", 0), 0u);
  peer.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"\r\n");
  EXPECT_EQ(peer.Line(), "OK matrix set \"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"");
  peer.Send("matrix get\n");
  EXPECT_EQ(peer.Line(), "\"Demo Tx 01\"");
  EXPECT_EQ(peer.Line(), "\"Demo Tx 02\" \"Demo Rx 01\" \"Demo Rx 03\"");
  EXPECT_EQ(peer.Line(), "none \"Demo Rx 02\"");
  EXPECT_EQ(peer.Line(), "OK matrix get");
  // Ended by a CR alone, which must do without waiting for an LF to follow.
  peer.Send("quit\r");
  EXPECT_EQ(peer.Line(), "OK bye");
  EXPECT_TRUE(peer.ClosedWithin(5000));
  port.port.Stop();
}

TEST(ControlPortOnLoopback, ConnectionsAreBoundedAndIdleOnesClosed) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  // Three places, all taken by the peers below, so the fourth connection is one too many.
  settings.maxConnections = 3;
  settings.idle = std::chrono::milliseconds(3000);
  RunningPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<Peer>(port.Port()));
    // The first listens for notifications and stays; the others go idle.
    peers.back()->Send(i == 0 ? "notify on\n" : "device get \"Demo Rx 01\"\n");
    // Waiting for the answer makes sure this connection has its place before the next one comes.
    EXPECT_EQ(peers.back()->Line().rfind("OK ", 0), 0u);
  }
  Peer fourth(port.Port());
  // A connection over the bound is told why before it is closed, and those already there keep
  // their places.
  EXPECT_EQ(fourth.Line(), "ERROR too many connections (3); try again later");
  EXPECT_TRUE(fourth.ClosedWithin(5000));
  EXPECT_EQ(peers[1]->Line(), "ERROR idle too long, closing");
  EXPECT_TRUE(peers[1]->ClosedWithin(5000));
  // Its reason is dropped by ClosedWithin; the text was already checked on the peer before.
  EXPECT_TRUE(peers[2]->ClosedWithin(5000));
  // A route from another connection reaches the listener.
  Peer other(port.Port());
  other.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\"\n");
  EXPECT_EQ(other.Line().rfind("OK ", 0), 0u);
  // The peer that asked for events outlived the idle time that closed the other two. The number is
  // 1 because this route is the backend's first event.
  EXPECT_EQ(peers[0]->Line(), "EVENT 1 route Demo Rx 01");
  port.port.Stop();
}

TEST(ControlPortOnLoopback, StrangersAndWrongPasswordsGetNothing) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  std::string error;
  ASSERT_TRUE(ParseControlNetworks("10.0.0.0/8", &settings.allow, &error));
  {
    // In a block so that this port is gone before the settings change and the second one opens.
    // The backend is shared by both, so the last check counts what either let through.
    RunningPort port(&backend, settings);
    ASSERT_TRUE(port.Open(&error)) << error;
    Peer stranger(port.Port());
    stranger.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\"\n");
    EXPECT_TRUE(stranger.ClosedWithin(5000));
  }
  settings.allow.clear();
  ASSERT_TRUE(ParseControlNetworks("127.0.0.0/8", &settings.allow, &error));
  settings.password = "s3cret";
  RunningPort port(&backend, settings);
  ASSERT_TRUE(port.Open(&error)) << error;
  Peer peer(port.Port());
  // Both lines go out together: the command is refused because no login came before it, and it is
  // not kept and carried out after one.
  peer.Send("matrix set \"Demo Tx 02\" \"Demo Rx 01\"\nlogin guess\n");
  EXPECT_EQ(peer.Line(), "ERROR login first: login PASSWORD");
  EXPECT_EQ(peer.Line(), "ERROR wrong password");
  peer.Send("login s3cret\nmatrix set \"Demo Tx 02\" \"Demo Rx 01\"\n");
  EXPECT_EQ(peer.Line(), "OK login");
  EXPECT_EQ(peer.Line().rfind("OK matrix set", 0), 0u);
  // The port's threads still run, so the list is read under the backend's lock.
  std::lock_guard<std::mutex> guard(backend.lock);
  // One route from three tries: the stranger's and the one before the login left no trace.
  EXPECT_EQ(backend.routes, Lines{"Demo Rx 01<-Demo Tx 02"});
}

// ---- hostile peers and names ---------------------------------------------

TEST(ControlPortListen, FailsWithTheAddressAndTheSystemsWords) {
  // A port another socket listens on.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // With no port number set, bind picks a free one, read back below. The socket stays open until
  // the cases are done, so the port stays taken.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  socklen_t length = sizeof local;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length);
  const uint16_t port = ntohs(local.sin_port);

  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1",
       "cannot listen on 127.0.0.1:" + std::to_string(port) + ": address already in use"},
      {"127.0.0.300", "'127.0.0.300' is no IPv4 address to listen on"},
  };
  RecordingBackend backend;
  // The first address is good but its port is taken, so the system's reason is passed on. The
  // second has a part above 255 and is refused as an address, with the text quoted as given.
  for (const Case& c : cases) {
    ControlPortSettings settings = LoopbackSettings();
    settings.address = c.address;
    settings.port = port;
    RunningPort running(&backend, settings);
    std::string error;
    EXPECT_FALSE(running.Open(&error)) << c.address;
    EXPECT_EQ(error, c.error);
  }
  ::close(taken);
}

// The turns of guesses, with the time given: no waiting in the test.
TEST(ControlLoginGuesses, TurnsAreSpacedPerAddressAndGrowWithWrongGuesses) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // One second between turns, 30 seconds as the longest wait and three addresses remembered.
  LoginGuesses guesses(seconds(1), seconds(30), 3);
  const auto t0 = LoginGuesses::Clock::time_point() + std::chrono::hours(1);
  // Four connections of one address guess at once: one turn a second.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guesses.Take(1, t0), t0 + seconds(i)) << i;
  // Another address is not slowed by it.
  EXPECT_EQ(guesses.Take(2, t0), t0);
  // Wrong guesses in a row: each answered later, the waits doubling up to
  // the longest, and the next turn no sooner than the answer.
  LoginGuesses alone(seconds(1), seconds(30));
  auto now = t0;
  // The wait doubles from 2 seconds. After 16 would come 32, which the bound of 30 cuts, and there
  // it stays.
  const int waits[] = {2, 4, 8, 16, 30, 30};
  for (const int wait : waits) {
    // Take gives the time at which the guess may be tried, and Wrong the time at which its answer
    // may go out. A guess made 1 ms after the wrong one gets no turn before that answer.
    now = alone.Take(7, now);
    const auto answer = alone.Wrong(7, now);
    EXPECT_EQ(answer, now + seconds(wait));
    EXPECT_GE(alone.Take(7, now + milliseconds(1)), answer);
    now = answer + seconds(wait);
  }
  // A right password clears the address; at most three are remembered.
  alone.Right(7);
  const auto later = now + seconds(100);
  EXPECT_EQ(alone.Take(7, later), later);
  // Ten more addresses than the table has room for: old ones have to make way, or guesses from
  // many addresses would fill the memory.
  for (uint32_t address = 10; address < 20; ++address) guesses.Take(address, t0);
  EXPECT_EQ(guesses.Remembered(), 3u);
}

size_t ThreadsOfThisProcess() {
  size_t count = 0;
  // Linux keeps one entry here for each thread of the process, so counting the entries counts the
  // threads.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST(ControlPortOnLoopback, TwoHundredIdleConnectionsHoldNoThreads) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  // Above the 200 opened below, so that the bound on connections plays no part.
  settings.maxConnections = 250;
  RunningPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  // Counted once the port runs, so its io threads are in the number and what is added later is due
  // to the connections.
  const size_t before = ThreadsOfThisProcess();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 200; ++i) {
    peers.push_back(std::make_unique<Peer>(port.Port()));
    ASSERT_TRUE(peers.back()->Connected()) << i;
    peers.back()->Send("device get 127.0.5.1\r\n");
    // The answer shows that this connection was taken and served before the next is opened.
    ASSERT_EQ(peers.back()->Line().rfind("OK tx", 0), 0u) << i;
  }
  const size_t after = ThreadsOfThisProcess();
  // A thread per connection would be two hundred more.
  EXPECT_LE(after, before + 4) << before << " threads before, " << after << " after";
  EXPECT_EQ(port.port.OpenConnections(), 200u);
  // Every one of them is still served.
  for (const int i : {0, 199}) {
    // The first and the last one opened, so neither the oldest nor the newest was given up.
    peers[static_cast<size_t>(i)]->Send("quit\r\n");
    EXPECT_EQ(peers[static_cast<size_t>(i)]->Line(), "OK bye");
  }
}

TEST(ControlPortOnLoopback, SilentConnectionsDoNotLockAControllerOut) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();  // at most 16 connections
  settings.password = "s3cret";
  RunningPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  // Twenty silent connections from one address and four from each of three
  // more: more than the port takes.
  std::vector<std::unique_ptr<Peer>> silent;
  // Together 20 and 3 times 4 make 32 connections, twice what the port takes, and not one of them
  // logs in.
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<Peer>(port.Port(), "127.0.0.1"));
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Peer>(port.Port(), from));
  }
  // One address holds no more than a few: its oldest were closed.
  EXPECT_TRUE(silent[0]->ClosedWithin(10000));
  // Controllers, from the silent peers' address and from another, log in
  // and are served.
  for (const char* from : {"127.0.0.5", "127.0.0.1"}) {
    Peer controller(port.Port(), from);
    ASSERT_TRUE(controller.Connected()) << from;
    // Both lines go out at once, so the second must wait for the login to be decided.
    controller.Send("login s3cret\r\ndevice list\r\n");
    EXPECT_EQ(controller.Line(), "OK login") << from;
    const Lines list = controller.Answer();
    ASSERT_FALSE(list.empty()) << from;
    EXPECT_EQ(list.back(), "OK device list 5") << from;
  }
  // Silent connections had to go for the controllers to get in. The check leaves room for two
  // above the sixteen.
  EXPECT_LE(port.port.OpenConnections(), 16u + 2u);
}

class ControlPortFirstCommand : public ::testing::TestWithParam<const char*> {};

TEST_P(ControlPortFirstCommand, ASilentConnectionIsClosedAndAnActiveOneKept) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  // The parameter is the password. Empty means that no login is asked for, and then any first
  // command will do.
  settings.password = GetParam();
  RunningPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  Peer active(port.Port());
  // The one thing that sets this peer apart from the silent one: it has sent its first command, or
  // its login.
  active.Send(settings.password.empty() ? "help\r\n" : "login s3cret\r\n");
  EXPECT_EQ(active.Answer().back().rfind("OK", 0), 0u);
  Peer silent(port.Port());
  // The wait is well above the 10 seconds named in the answer, so a slow machine does not fail the
  // test.
  const std::string why = silent.Line(30000);
  EXPECT_EQ(why, settings.password.empty() ? "ERROR no command within 10 s, closing"
                                           : "ERROR no login within 10 s, closing");
  EXPECT_TRUE(silent.ClosedWithin(20000));
  // By now this peer has been quiet for as long as the other was, and is still served: the 10
  // seconds apply to the first command or login, not to later pauses.
  active.Send("device get 127.0.5.1\r\n");
  EXPECT_EQ(active.Line().rfind("OK tx", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutPassword, ControlPortFirstCommand,
                         ::testing::Values("", "s3cret"));

TEST(ControlPortOnLoopback, GuessesFromOneAddressAreSlowedAcrossConnections) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  settings.password = "s3cret";
  RunningPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  // Four connections at a time, each guessing again as soon as it is
  // answered, and opened anew when closed; for eight seconds.
  std::vector<std::unique_ptr<Peer>> peers(4);
  int answered = 0;
  int guess = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // Whether peer i has a guess out that is not answered yet. It is cleared by the answer or by a
  // new connection, so each has at most one guess waiting.
  std::vector<bool> asked(peers.size(), false);
  while (std::chrono::steady_clock::now() < until) {
    for (size_t i = 0; i < peers.size(); ++i) {
      // A close is noticed by the Line() call at the end of an earlier round, and the peer is
      // replaced here at the next.
      if (!peers[i] || peers[i]->Closed()) {
        peers[i] = std::make_unique<Peer>(port.Port());
        asked[i] = false;
      }
      if (!asked[i]) {
        peers[i]->Send("login guess" + std::to_string(++guess) + "\r\n");
        asked[i] = true;
      }
      // A short wait, so that one connection without an answer does not keep the others from
      // guessing.
      const std::string line = peers[i]->Line(50);
      if (line == "ERROR wrong password") {
        ++answered;
        asked[i] = false;
      }
    }
  }
  // Without a limit per address this is four a second or more.
  EXPECT_GE(answered, 1);
  // The lower bound above matters as well: a port that answered no guess at all would pass this
  // one.
  EXPECT_LE(answered, 6) << "of " << guess << " guesses";
}

// A reboot that waits until the test lets it go, as a device that does not
// answer holds its caller.
class SilentDeviceBackend : public RecordingBackend {
 public:
  ControlOutcome Reboot(const ControlDevice& device) override {
    std::unique_lock<std::mutex> guard(silentLock_);
    // Tells WaitUntilRebooting that the command has reached the backend, then waits. The wait
    // gives up the lock, so Release can take it, and ends after 30 seconds so that a failed test
    // does not hang.
    rebooting_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(30), [this] { return released_; });
    // Records the reboot after the wait and not before, under the base class's own lock, which is
    // a different mutex.
    return RecordingBackend::Reboot(device);
  }
  bool WaitUntilRebooting() {
    std::unique_lock<std::mutex> guard(silentLock_);
    // False when no reboot began within 30 seconds.
    return changed_.wait_for(guard, std::chrono::seconds(30), [this] { return rebooting_; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(silentLock_);
    // Stays set, so later reboots go through without waiting, and so does one that starts after
    // the release.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex silentLock_;
  std::condition_variable changed_;
  bool rebooting_ = false;
  bool released_ = false;
};

TEST(ControlPortOnLoopback, ASilentDeviceHoldsOnlyItsOwnConnection) {
  SilentDeviceBackend backend;
  // With a single io thread, a reboot carried out on it would stop every other connection, and the
  // "matrix get" below would get no answer.
  RunningPort port(&backend, LoopbackSettings(), 1);  // one io thread
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  Peer waiting(port.Port());
  waiting.Send("device reboot 127.0.5.11\r\ndevice get 127.0.5.12\r\n");
  // Makes sure the reboot is being held before the other peer asks; otherwise its answer might
  // come first and prove nothing.
  ASSERT_TRUE(backend.WaitUntilRebooting());
  Peer other(port.Port());
  other.Send("matrix get\r\n");
  // Answered while the reboot still waits, as Release comes after it.
  EXPECT_EQ(other.Answer().back(), "OK matrix get");
  backend.Release();
  // Answered in order: the reboot, then the line that came after it.
  EXPECT_EQ(waiting.Line(), "OK device reboot \"Demo Rx 01\"");
  EXPECT_EQ(waiting.Line().rfind("OK rx \"Demo Rx 02\"", 0), 0u);
}

TEST(ControlPortOnLoopback, AListenerThatDoesNotReadIsDropped) {
  RecordingBackend backend;
  ControlPortSettings settings = LoopbackSettings();
  // How much unsent output the port may hold for one connection, here 64 KiB.
  settings.outputLimit = 64 * 1024;
  RunningPort port(&backend, settings);
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  // The small receive buffer lets the system take little on the peer's side, so the unsent events
  // pile up at the port.
  Peer listener(port.Port(), nullptr, 4096);
  listener.Send("notify on\r\n");
  ASSERT_EQ(listener.Line(), "OK notify on");
  // Far more than the socket buffers and the bound hold together.
  const std::string words = "status " + std::string(1000, 'x');
  // 30000 events of 1007 bytes each are about 30 MB.
  const int events = 30000;
  for (int i = 0; i < events; ++i) backend.AddEvent(words);
  // The listener is the one connection, so none open means it was dropped. It has read nothing
  // since its "OK notify on".
  ASSERT_TRUE([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (port.port.OpenConnections() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }());
  const std::string rest = listener.Rest(30000);
  EXPECT_TRUE(listener.Closed());
  // Less than the events' text altogether: the connection ended with events unsent instead of the
  // port keeping them all.
  EXPECT_LT(rest.size(), static_cast<size_t>(events) * words.size());
}

// A device that names itself with a line's end and an answer after it, as
// names come unauthenticated from the LAN; its failures name it as it is,
// as do the events and a preset's name.
const char kForgedName[] = "Lobby\r\nOK device reboot X";
// The same name as a controller writes it and as the port must print it, with the line end as
// \x0D\x0A. The backslashes are doubled for C++.
const char kForgedWord[] = "\"Lobby\\x0D\\x0AOK device reboot X\"";

class ForgingBackend : public RecordingBackend {
 public:
  ForgingBackend() {
    // A sixth device, which is why "device list" ends in 6 below. Group 1 puts it beside "Demo Tx
    // 01" in the matrix.
    AddDevice({DeviceKind::Receiver, kForgedName, "127.0.5.20", "00:11:22:00:00:20", "online", 1});
  }
  ControlOutcome Route(const ControlDevice& receiver, const ControlDevice& transmitter) override {
    // The failure repeats the raw name, line end included, so it is for the session to make the
    // text fit on one line.
    if (receiver.name == kForgedName) return {false, receiver.name + " did not answer"};
    return RecordingBackend::Route(receiver, transmitter);
  }
  ControlOutcome Reboot(const ControlDevice& device) override {
    // The forged answer is in the error text itself here, so escaping device names alone would not
    // be enough.
    return {false, device.name + ": no answer\r\nOK device reboot Y"};
  }
  std::vector<std::string> PresetNames() override { return {"Evening\r\nOK preset list 0"}; }
};

struct ForgedCase {
  const char* label;
  std::string line;      // sent; "EVENT" adds an event naming the device instead
  const char* answerTo;  // the real answer's first word
};

// GoogleTest finds this by the argument's type and prints the label; without it a failure would
// show the struct as raw bytes.
void PrintTo(const ForgedCase& c, std::ostream* out) { *out << c.label; }

class ControlForgedNames : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(ControlForgedNames, OnlyTheRealAnswerStartsWithOk) {
  ForgingBackend backend;
  RunningPort port(&backend, LoopbackSettings());
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  Peer controller(port.Port());
  const ForgedCase& c = GetParam();
  if (c.line == "EVENT") {
    // Turned on before the event is added, since events from before are not sent.
    controller.Send("notify on\r\n");
    ASSERT_EQ(controller.Line(), "OK notify on");
    // The raw name goes into the event as it is, so the line sent for it must come out whole.
    backend.AddEvent(std::string("found 00:11:22:00:00:20 ") + kForgedName);
    const std::string event = controller.Line();
    EXPECT_EQ(event.rfind("EVENT 1 found", 0), 0u) << event;
  } else {
    controller.Send(c.line + "\r\n");
    const Lines answer = controller.Answer();
    ASSERT_FALSE(answer.empty());
    // Answer() stops at the first line that begins with OK or ERROR. Were that a forged one, the
    // real answer would still be unread and turn up in the count below.
    EXPECT_EQ(answer.back().rfind(c.answerTo, 0), 0u) << answer.back();
  }
  controller.Send("quit\r\n");
  // A controller may cut lines at CR or at LF alone: none may begin with OK
  // but the answers themselves (the command's, if OK, and quit's).
  std::string all = controller.Rest(10000);
  Lines lines;
  size_t start = 0;
  // Runs one step past the end so that a last piece without a line end is kept. Pieces of no
  // length, such as the one between CR and LF, are dropped.
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == '\r' || all[i] == '\n') {
      if (i > start) lines.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  int oks = 0;
  for (const std::string& line : lines) oks += line.rfind("OK", 0) == 0 ? 1 : 0;
  EXPECT_EQ(oks, 1) << all;  // OK bye; the command's own was read before
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK bye");
}

// Each case sends the forged text through another command, or has the backend give it back. The
// labels become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryWordFromOutside, ControlForgedNames,
    ::testing::Values(
        ForgedCase{"Reboot", std::string("device reboot ") + kForgedWord, "ERROR"},
        ForgedCase{"Get", std::string("device get ") + kForgedWord, "OK rx"},
        ForgedCase{"List", "device list", "OK device list 6"},
        ForgedCase{"Matrix", "matrix get", "OK matrix get"},
        ForgedCase{"Route", std::string("matrix set \"Demo Tx 01\" ") + kForgedWord, "ERROR"},
        ForgedCase{"UnknownId", "device get \"Nobody\\x0D\\x0AOK device get\"", "ERROR"},
        ForgedCase{"Presets", "preset list", "OK preset list 1"},
        ForgedCase{"Recall", "preset recall \"Evening\\x0D\\x0AOK preset recall\"", "ERROR"},
        ForgedCase{"Command", "\"bogus\\x0D\\x0AOK bogus\"", "ERROR unknown command"},
        ForgedCase{"Event", "EVENT", "EVENT"}),
    [](const ::testing::TestParamInfo<ForgedCase>& info) { return info.param.label; });

}  // namespace
}  // namespace zentrel::server
