// The HTTP layer against clients that try to stop, fill or confuse it: huge
// or compressed bodies, huge heads, slow heads, smuggled requests, too many
// connections, many event streams, uploads for devices that do not exist.
// Each shows that the server answers as documented, closes what it must,
// keeps its memory and threads within wide bounds and still serves others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace zentrel::server::test {
namespace {

// Resident memory of this process (the server runs in it), in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// A raw connection from a loopback address of the test's choosing.
class Raw {
 public:
  Raw(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Raw() { Close(); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return connected_; }
  // Ends the connection both ways, the descriptor kept: another thread may
  // still be sending on it.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until the server closes (true) or `limit` passes (false);
  // `received` gets what came, up to `maxBytes`.
  bool ReadToEnd(std::chrono::seconds limit, std::string* received = nullptr,
                 size_t maxBytes = 1u << 20) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;  // closed, or reset
      if (received != nullptr && received->size() < maxBytes) {
        received->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  // Reads until `text` came (true), the server closed or `limit` passed.
  bool ReadUntil(const std::string& text, std::chrono::seconds limit, std::string* received) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (received->find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received->append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class HttpAbuse : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    const std::filesystem::path web = folder_ / "web";
    std::filesystem::create_directories(web);
    std::ofstream(web / "index.html") << std::string(10000, 'x');
    settings_.http.webRoot = web.string();
  }
  std::string Auth() const { return "Authorization: Bearer " + Token() + "\r\n"; }
};

// Bodies the server must never read whole, each refused with its status
// and its connection closed, whatever the client goes on sending.
struct BodyCase {
  const char* name;
  const char* head;  // after "Authorization"; the body follows
  bool chunked;      // the body is sent as chunks (else as raw bytes)
  const char* status;
};

void PrintTo(const BodyCase& body, std::ostream* out) { *out << body.name; }

class HugeBodies : public HttpAbuse, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HugeBodies, AreRefusedUnreadAndTheConnectionClosed) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const size_t before = ResidentBytes();
  Raw raw(service_->HttpPort());
  ASSERT_TRUE(raw.Connected());
  const std::string line = GetParam().head;
  const std::string method = line.substr(0, line.find(' '));
  ASSERT_TRUE(raw.Send(line.substr(0, line.find("\r\n") + 2) + "Host: x\r\n" + Auth() +
                       line.substr(line.find("\r\n") + 2)));
  // 64 MiB offered from another thread; the server stops reading long
  // before (a send that cannot go on ends it).
  std::atomic<bool> done{false};
  std::thread sender([&] {
    const std::string piece(64u << 10, '{');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = std::string(size) + piece + "\r\n";
    for (int i = 0; i < 1024 && !done; ++i) {
      if (!raw.Send(GetParam().chunked ? chunk : piece)) break;
    }
  });
  std::string answer;
  const bool closed = raw.ReadToEnd(std::chrono::seconds(30), &answer);
  done = true;
  raw.Shutdown();
  sender.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + GetParam().status, 0), 0u) << answer;
  EXPECT_TRUE(changes_->Calls().empty());
  EXPECT_LT(ResidentBytes(), before + (48u << 20));
  // The server still answers.
  EXPECT_EQ(client_->Get("/healthz")->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeBodies,
    ::testing::Values(
        BodyCase{"ChunkedJson",
                 "PATCH /api/v1/devices/127.0.2.1/settings HTTP/1.1\r\nContent-Type: "
                 "application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                 true, "413"},
        BodyCase{"ChunkedRestore",
                 "POST /api/v1/restore HTTP/1.1\r\nContent-Type: "
                 "application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                 true, "413"},
        BodyCase{"ChunkedImage",
                 "POST /api/v1/upgrades?kind=rx&targets=127.0.2.1 HTTP/1.1\r\nContent-Type: "
                 "application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                 true, "411"},
        BodyCase{"DeclaredTooLong",
                 "PUT /api/v1/routes/127.0.2.1 HTTP/1.1\r\nContent-Type: "
                 "application/json\r\nContent-Length: 67108864\r\n\r\n",
                 false, "413"},
        BodyCase{"Gzip",
                 "PATCH /api/v1/devices/127.0.2.1/settings HTTP/1.1\r\nContent-Type: "
                 "application/json\r\nContent-Encoding: gzip\r\nContent-Length: 67108864\r\n\r\n",
                 false, "415"},
        BodyCase{"UnknownLengthAfterHead",
                 "POST /api/v1/session HTTP/1.1\r\nContent-Type: application/json\r\n\r\n", false,
                 "400"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// A compressed body is refused, never inflated (small enough to be read).
TEST_F(HttpAbuse, ACompressedBodyIsRefused) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  auto result =
      client_->Send("PATCH", "/api/v1/devices/127.0.2.1/settings",
                    {{"Authorization", "Bearer " + Token()}, {"Content-Encoding", "gzip"}},
                    std::string("\x1f\x8b\x08\x00", 4), "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 415);
  EXPECT_TRUE(changes_->Calls().empty());
}

// Two thousand ranges get the file once, never more bytes than it has.
TEST_F(HttpAbuse, ManyRangesGetTheFileOnce) {
  StartService();
  std::string ranges = "bytes=0-";
  for (int i = 1; i < 2000; ++i) ranges += ",0-";
  auto result = client_->Get("/index.html", {{"Range", ranges}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body.size(), 10000u);
}

// Twenty MiB of header fields: 431 once the head passes its bound, and the
// connection closed; the server's memory does not follow.
TEST_F(HttpAbuse, AHugeHeadIsRefusedAndClosed) {
  StartService();
  const size_t before = ResidentBytes();
  Raw raw(service_->HttpPort());
  ASSERT_TRUE(raw.Connected());
  std::atomic<bool> done{false};
  std::thread sender([&] {
    std::string fields = "GET / HTTP/1.1\r\nHost: x\r\n";
    const std::string field = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    while (fields.size() < (64u << 10)) fields += field;
    for (size_t sent = 0; sent < (20u << 20) && !done; sent += fields.size()) {
      if (!raw.Send(fields)) break;
      fields.assign(64u << 10, 'a');  // one endless field's value after the first piece
    }
  });
  std::string answer;
  const bool closed = raw.ReadToEnd(std::chrono::seconds(30), &answer);
  done = true;
  raw.Shutdown();
  sender.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 200);
  EXPECT_LT(ResidentBytes(), before + (48u << 20));
}

// Fields beyond their number are refused even within the head's bytes.
TEST_F(HttpAbuse, TooManyFieldsAreRefused) {
  StartService();
  std::string head = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  for (size_t i = 0; i < kMaxHeadFields + 10; ++i) head += "X-" + std::to_string(i) + ": 1\r\n";
  Raw raw(service_->HttpPort());
  ASSERT_TRUE(raw.Send(head + "\r\n"));
  std::string answer;
  EXPECT_TRUE(raw.ReadToEnd(std::chrono::seconds(30), &answer));
  EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer;
}

// Slow heads (one byte every 1.5 s from 140 connections) are cut off at the
// head's deadline, and a client from another address is served meanwhile.
TEST_F(HttpAbuse, SlowHeadsAreCutOffAndOthersServed) {
  StartService();
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 140; ++i) slow.push_back(std::make_unique<Raw>(service_->HttpPort()));
  const std::string head = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (size_t at = 0; at < head.size() && !done; ++at) {
      for (auto& raw : slow) raw->Send(head.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Another client, from another address, answered while they trickle.
  for (int i = 0; i < 3; ++i) {
    Raw other(service_->HttpPort(), "127.0.0.2");
    ASSERT_TRUE(other.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string answer;
    EXPECT_TRUE(other.ReadToEnd(std::chrono::seconds(20), &answer));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  }
  // Every slow connection ends: cut off (no answer or a 503 of too many).
  for (auto& raw : slow) {
    std::string answer;
    EXPECT_TRUE(raw->ReadToEnd(std::chrono::seconds(30), &answer));
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 503", 0) == 0) << answer;
  }
  done = true;
  trickle.join();
}

// A request answered without reading its body (a file, a refusal) never
// leaves that body to be read as the next request, even when it comes as a
// segment of its own after a pause.
struct SmuggleCase {
  const char* name;
  const char* head;  // the request line and its fields but Host and length
  const char* status;
};

void PrintTo(const SmuggleCase& smuggle, std::ostream* out) { *out << smuggle.name; }

class SmuggledBodies : public HttpAbuse, public ::testing::WithParamInterface<SmuggleCase> {};

TEST_P(SmuggledBodies, AreNeverTakenAsARequest) {
  StartService();
  const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  Raw raw(service_->HttpPort());
  ASSERT_TRUE(raw.Send(std::string(GetParam().head) + "Host: x\r\nContent-Length: " +
                       std::to_string(smuggled.size()) + "\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  raw.Send(smuggled);
  std::string answer;
  raw.ReadToEnd(std::chrono::seconds(10), &answer);
  EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + GetParam().status, 0), 0u) << answer;
  EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmuggledBodies,
    ::testing::Values(SmuggleCase{"AFile", "GET /index.html HTTP/1.1\r\n", "200"},
                      SmuggleCase{"AFilePosted", "POST /index.html HTTP/1.1\r\n", "405"},
                      SmuggleCase{"NoToken", "PUT /api/v1/routes/127.0.2.1 HTTP/1.1\r\n", "401"},
                      SmuggleCase{"WrongMethod", "POST /api/v1/devices HTTP/1.1\r\n", "405"},
                      SmuggleCase{"Compressed",
                                  "POST /api/v1/session HTTP/1.1\r\nContent-Encoding: gzip\r\n",
                                  "415"}),
    [](const ::testing::TestParamInfo<SmuggleCase>& info) { return std::string(info.param.name); });

// Fifty clients connecting at once are all answered (the listen backlog
// holds them until they are accepted).
TEST_F(HttpAbuse, FiftyClientsAtOnceAreAllAnswered) {
  StartService();
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&] {
      HttpClient client("127.0.0.1", service_->HttpPort());
      client.set_read_timeout(30);
      auto result = client.Get("/healthz");
      if (result && result->status == 200) answered.fetch_add(1);
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), 50);
}

// Beyond the connections allowed from one address: 503 with Retry-After,
// and the connection closed; another address is still served.  A kept-
// alive connection that idles is closed.
TEST_F(HttpAbuse, ConnectionsAreBoundedPerAddressAndIdleOnesClosed) {
  settings_.http.maxPerAddress = 4;
  settings_.http.idleTimeoutSeconds = 1;
  settings_.http.readTimeoutSeconds = 10;
  StartService();
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Raw>(service_->HttpPort()));
    ASSERT_TRUE(held.back()->Connected());
  }
  ASSERT_TRUE(WaitFor([&] { return service_->HttpConnections() == 4; }));
  Raw over(service_->HttpPort());
  std::string answer;
  EXPECT_TRUE(over.ReadToEnd(std::chrono::seconds(20), &answer));
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;

  Raw other(service_->HttpPort(), "127.0.0.2");
  ASSERT_TRUE(other.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string kept;
  ASSERT_TRUE(other.ReadUntil("\"status\"", std::chrono::seconds(20), &kept)) << kept;
  EXPECT_EQ(kept.rfind("HTTP/1.1 200", 0), 0u) << kept;
  // Kept alive, then idle: closed well within twenty seconds.
  EXPECT_TRUE(other.ReadToEnd(std::chrono::seconds(20)));
}

// Event streams hold no thread each, cost little memory, are bounded in
// number, and all end when the server stops.
TEST_F(HttpAbuse, ManyStreamsHoldNoThreadsAndEndWithTheServer) {
  settings_.http.maxStreams = 300;
  StartService();
  const size_t threads = ThreadCount();
  const size_t before = ResidentBytes();
  std::vector<std::unique_ptr<Raw>> streams;
  const std::string request = "GET /api/v1/events/stream HTTP/1.1\r\nHost: x\r\n" + Auth() + "\r\n";
  // Opened fifty at a time (as many at once as the workers' queue takes
  // while the first check of the token hashes), from ten addresses,
  // within the bound of one address's connections.
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 50; ++i) {
      const std::string from = "127.0.0." + std::to_string(10 + i % 10);
      streams.push_back(std::make_unique<Raw>(service_->HttpPort(), from.c_str()));
      ASSERT_TRUE(streams.back()->Send(request));
    }
    for (size_t i = streams.size() - 50; i < streams.size(); ++i) {
      std::string head;
      ASSERT_TRUE(streams[i]->ReadUntil("\r\n\r\n", std::chrono::seconds(30), &head));
      ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    }
  }
  EXPECT_LT(ThreadCount(), threads + 5);
  EXPECT_LT(ResidentBytes(), before + (32u << 20));
  // One more is refused.
  Raw extra(service_->HttpPort(), "127.0.0.5");
  ASSERT_TRUE(extra.Send(request));
  std::string refused;
  EXPECT_TRUE(extra.ReadUntil("\r\n\r\n", std::chrono::seconds(30), &refused));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;

  // An event reaches them all.
  StoredEvent event;
  event.device = "127.0.2.1";
  event.what = kEventStatus;
  service_->Events()->Add(event);
  for (auto& stream : streams) {
    std::string text;
    EXPECT_TRUE(stream->ReadUntil("event: status", std::chrono::seconds(30), &text)) << text;
  }
  // Stop ends them: every stream sees its end.
  StopService();
  for (auto& stream : streams) EXPECT_TRUE(stream->ReadToEnd(std::chrono::seconds(10)));
}

// Uploads naming a device that does not exist are refused from their head,
// before their bodies are read.
TEST_F(HttpAbuse, UploadsForUnknownDevicesAreRefusedBeforeTheirBodies) {
  StartService();
  ASSERT_TRUE(WaitForAllOnline());
  const size_t before = ResidentBytes();
  std::vector<std::unique_ptr<Raw>> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.push_back(std::make_unique<Raw>(service_->HttpPort()));
    ASSERT_TRUE(uploads.back()->Send(
        "POST /api/v1/upgrades?kind=rx&targets=127.0.9.9 HTTP/1.1\r\nHost: x\r\n" + Auth() +
        "Content-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(kMaxImageBytes) + "\r\n\r\n" + std::string(60000, 'i')));
  }
  for (auto& upload : uploads) {
    std::string answer;
    EXPECT_TRUE(upload->ReadUntil("\r\n\r\n", std::chrono::seconds(20), &answer));
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
  }
  EXPECT_LT(ResidentBytes(), before + (48u << 20));
  EXPECT_TRUE(changes_->Calls().empty());
}

// Over TLS: the API answers, a session's cookie is marked Secure, and a
// connection that never finishes its handshake is closed at the head's
// deadline.
TEST_F(HttpAbuse, TlsAnswersAndCutsOffASilentHandshake) {
  const std::string cert = (folder_ / "cert.pem").string();
  const std::string key = (folder_ / "key.pem").string();
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl to make a certificate";
  settings_.http.tlsCert = cert;
  settings_.http.tlsKey = key;
  StartService();
  auto health = HttpsSend("127.0.0.1", service_->HttpPort(), "GET", "/healthz", {}, "", "",
                          std::chrono::seconds(30));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto signedIn = HttpsSend("127.0.0.1", service_->HttpPort(), "POST", "/api/v1/session", {},
                            nlohmann::json{{"token", Token()}}.dump(), "application/json",
                            std::chrono::seconds(30));
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->status, 200) << signedIn->body;
  EXPECT_NE(signedIn->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP to the TLS port gets nothing it could read as an answer.
  EXPECT_FALSE(client_->Get("/healthz"));

  Raw silent(service_->HttpPort());
  ASSERT_TRUE(silent.Connected());
  EXPECT_TRUE(silent.ReadToEnd(std::chrono::seconds(20)));
}

// A port that another socket holds: Start says so by address and reason,
// and returns.
TEST_F(HttpAbuse, APortAlreadyTakenFailsTheStartByName) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  settings_.http.port = port;
  Service service(settings_, MakeDeviceChanges, nullptr);
  std::string error;
  EXPECT_FALSE(service.Start(&error));
  EXPECT_EQ(error,
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": address already in use");
  ::close(fd);
}

}  // namespace
}  // namespace zentrel::server::test
