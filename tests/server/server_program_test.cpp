// The built zentrel-server: its token commands, a database it must refuse
// (and leave exactly as it was), and the demo, which serves its devices and
// ends on SIGTERM with the database closed cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli_process.h"
#include "http_client.h"
#include "server/access/access_guard.h"
#include "server/store/store.h"

namespace zentrel::server {
namespace {

namespace fs = std::filesystem;
using cli::test::CliProcess;
using cli::test::CliResult;
using cli::test::RunCli;
using test::HttpClient;

// Runs the server program as a child process and judges it by its exit code, its output and the
// files it leaves behind. Each test gets a fresh folder and a database path in it, which the child
// is given on its command line. The tests expect exit code 0 for success, 1 when the work itself
// fails and 2 for an argument that cannot be used. The database is looked at from here only after
// the child has ended.
class ServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() /
              ("zentrel-program-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Only the path is set; no file exists until a test or the program creates it.
    database_ = (folder_ / "zentrel.db").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Read in binary so that comparisons are exact to the byte. A file that cannot be opened gives
  // an empty string.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Drops the newlines at the end first, so "a\nb\n\n" gives "b"; text without a newline comes
  // back whole.
  static std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    return trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
  }

  fs::path folder_;
  std::string database_;
};

TEST_F(ServerProgram, TokensAreAddedOnceListedAndRevoked) {
  CliResult added = RunCli({"token", "add", "panel-1", "--database", database_});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string token = LastLine(added.out);
  EXPECT_TRUE(LooksLikeAccessToken(token)) << added.out;
  // Only its hash is kept.
  EXPECT_EQ(Bytes(database_).find(token), std::string::npos);

  // The same name again must fail. The database option stands before the command here, so both
  // orders are covered.
  CliResult again = RunCli({"--database", database_, "token", "add", "panel-1"});
  EXPECT_EQ(again.exitCode, 1);
  CliResult listed = RunCli({"token", "list", "--database", database_});
  EXPECT_EQ(listed.exitCode, 0);
  // rfind from position 0 matches only at the start, so the name must open the listing, followed
  // by a tab.
  EXPECT_EQ(listed.out.rfind("panel-1\t", 0), 0u) << listed.out;
  EXPECT_EQ(listed.out.find(token), std::string::npos);

  EXPECT_EQ(RunCli({"token", "revoke", "panel-1", "--database", database_}).exitCode, 0);
  EXPECT_EQ(RunCli({"token", "list", "--database", database_}).out, "");
  EXPECT_EQ(RunCli({"token", "revoke", "panel-1", "--database", database_}).exitCode, 1);
  // A name with a space is refused as a bad argument, hence 2 and not the 1 of a name already
  // taken or already gone.
  EXPECT_EQ(RunCli({"token", "add", "no spaces", "--database", database_}).exitCode, 2);
}

TEST_F(ServerProgram, ADamagedDatabaseIsRefusedByNameAndLeftAsItWas) {
  std::string damaged = "SQLite format 3";
  // The NUL is part of SQLite's 16-byte file signature and has to be added by hand, since a string
  // built from a literal stops before it. The file thus starts like a real database and is filler
  // from there on, 4016 bytes in all.
  damaged.push_back('\0');
  damaged += std::string(4000, '\x5a');
  {
    // The stream's own scope closes it, so all bytes are on file before the program opens it.
    std::ofstream out(database_, std::ios::binary);
    out << damaged;
  }
  // Serving, adding a token and listing tokens each have to open the database. They run in turn on
  // the same file, so a change made by one shows in the comparison right after it.
  const std::vector<std::vector<std::string>> runs = {
      {"--database", database_, "--http", "127.0.0.1:0", "--control", "127.0.0.1:0",
       "--listen-tcp-port", "0", "--listen-udp-port", "0", "--discovery-address",
       "127.255.255.255"},
      {"token", "add", "panel", "--database", database_},
      {"token", "list", "--database", database_},
  };
  for (const auto& args : runs) {
    CliResult result = RunCli(args, std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(database_), std::string::npos) << result.err;
    EXPECT_EQ(Bytes(database_), damaged);
    // SQLite creates these two files beside a database it uses in write-ahead mode; finding
    // neither shows that no trace of the attempt is left.
    EXPECT_FALSE(fs::exists(database_ + "-wal"));
    EXPECT_FALSE(fs::exists(database_ + "-shm"));
  }
}

// A web root that is not a folder stops the server before it starts, named.
TEST_F(ServerProgram, AWebRootThatIsNoFolderIsRefusedByName) {
  const std::string missing = (folder_ / "no-such-folder").string();
  CliResult result = RunCli(
      {"--web-root", missing, "--database", database_, "--http", "127.0.0.1:0", "--control", "off"},
      std::chrono::seconds(60));
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
  // No database file appeared, so the folder was refused before the store was created.
  EXPECT_FALSE(fs::exists(database_));
}

// A port another socket holds ends the program at once, naming the address
// and the system's reason, before anything else starts.
TEST_F(ServerProgram, APortAlreadyTakenEndsTheProgramByName) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind lets the system pick a free one and the test cannot collide with
  // a port in use.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  // Reads back the port the system picked; it is in network byte order, hence ntohs below.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The holder is closed only after this returns, so the port is taken for the child's whole run.
  // Control is off and the listen ports are 0, which leaves the HTTP address as the one that
  // clashes.
  CliResult result =
      RunCli({"--database", database_, "--http", where, "--control", "off", "--listen-tcp-port",
              "0", "--listen-udp-port", "0", "--discovery-address", "127.255.255.255"},
             std::chrono::seconds(30));
  ::close(holder);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("cannot listen on " + where + ": address already in use"),
            std::string::npos)
      << result.err;
}

TEST_F(ServerProgram, TheDemoServesItsDevicesAndEndsCleanlyOnSigterm) {
  CliProcess server;
  ASSERT_TRUE(server.Start(
      {"--demo", "--database", database_, "--http", "127.0.0.1:0", "--control", "127.0.0.1:0"}));
  // The address and token are picked out of the printed lines, so these must have arrived before
  // the output is read.
  ASSERT_TRUE(server.WaitForLines(4, std::chrono::seconds(60))) << server.Out();
  std::string url;
  std::string token;
  std::istringstream lines(server.Out());
  for (std::string line; std::getline(lines, line);) {
    // Port 0 was asked for, so the real port is known only from this line. The address is cut from
    // "http" onward, whatever the spacing before it.
    if (line.rfind("URL:", 0) == 0) url = line.substr(line.find("http"));
    // "Token: " is 7 characters long, so the token starts at index 7.
    if (line.rfind("Token: ", 0) == 0) token = line.substr(7);
  }
  ASSERT_TRUE(LooksLikeAccessToken(token)) << server.Out();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << server.Out();

  HttpClient client(url);
  size_t devices = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The server answers before all its devices are found, so the list is asked for every 200 ms
  // until it holds 12 or a minute has passed. A failed request ends the test at once; a reply
  // object without "devices" counts as 0.
  while (devices < 12 && std::chrono::steady_clock::now() < end) {
    auto result = client.Get("/api/v1/devices", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    devices = nlohmann::json::parse(result->body)["devices"].size();
    if (devices < 12) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The loop also ends on timeout, so the count is checked here.
  EXPECT_EQ(devices, 12u);
  // The browser interface's files, from the copy beside the program in the
  // build tree.
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");

  ASSERT_TRUE(server.Signal(SIGTERM));
  CliResult ended = server.Finish(std::chrono::seconds(60));
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  // The printed address has no slash at its end; the log line adds one.
  EXPECT_NE(ended.err.find("browser interface at " + url + "/ from "), std::string::npos)
      << ended.err;
  // Closed cleanly: no write-ahead log left to replay, and every device kept.
  EXPECT_FALSE(fs::exists(database_ + "-wal") && fs::file_size(database_ + "-wal") > 0);
  std::string error;
  // Opened after the child has exited, so the devices counted are those it left on disk.
  auto store = Store::Open(database_, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->Devices().size(), 12u);
}

}  // namespace
}  // namespace zentrel::server
