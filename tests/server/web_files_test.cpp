// The browser interface's files as the server serves them, without a
// socket: what is served and with which type and headers, and everything
// that is not (paths out of the folder, dot-files, links leading out,
// folders, unknown types, methods other than GET and HEAD, no folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/http/web_files.h"

namespace zentrel::server {
namespace {

namespace fs = std::filesystem;

// Names are compared exactly, case included, and the first match wins. A missing header gives an
// empty string, the same as a header with an empty value, so a check for "" covers both.
std::string Header(const WebAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return {};
}

// Gives each test its own folder base_, with the web root one level below it, so that real files
// exist outside the root for ".." and links to reach.
class WebFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs in parallel apart; clearing the folder first matters when
    // a process id comes round again after a run that left its files.
    base_ = fs::temp_directory_path() /
            ("zentrel-web-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "web";
    fs::create_directories(root_ / "parts" / "deep");
    // A folder with a served extension, so its name alone gives no reason for the 404.
    fs::create_directories(root_ / "folder.js");
    fs::create_directories(root_ / ".hidden");
    Write(root_ / "index.html", "<!doctype html><title>Zentrel</title>");
    Write(root_ / "app.js", "export const a = 1;");
    Write(root_ / "style.css", "body {}");
    Write(root_ / "parts" / "deep" / "icon.svg", "<svg/>");
    // The upper-case extension is deliberate: it must still be served as font/woff2.
    Write(root_ / "font.WOFF2", "wOF2");
    Write(root_ / "data.json", "{}");
    Write(root_ / "program.exe", "MZ");
    Write(root_ / "noextension", "x");
    Write(root_ / ".secret.js", "no");
    Write(root_ / ".hidden" / "in.js", "no");
    // It exists and has a served type, so the 404s for the paths leading here come from where it
    // lies.
    Write(base_ / "outside.js", "outside");
    fs::create_symlink(base_ / "outside.js", root_ / "out-link.js");
    // Its target is inside the root and a 200 is expected: a link is judged by where it leads, not
    // refused for being one.
    fs::create_symlink(root_ / "app.js", root_ / "in-link.js");
    // This link makes a loop, base_/web/up being base_ again. remove_all deletes links without
    // following them, so TearDown still ends.
    fs::create_directory_symlink(base_, root_ / "up");
    // Larger than any file served: made sparse, so it costs no disk.
    { std::ofstream big(root_ / "big.js"); }
    // One byte over the limit is the smallest size that must be refused. resize_file needs an
    // existing file, hence the stream above, closed by its own block.
    fs::resize_file(root_ / "big.js", kMaxWebFileBytes + 1);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Binary mode keeps the bytes equal to the text the tests compare with. The parent folder must
  // exist already, since a stream creates none.
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(WebFilesTest, ServesTheFilesBelowTheRootAndNothingElse) {
  const WebFiles files(root_.string());
  // The path is a std::string because one case holds a NUL byte, where a C string would end early.
  struct Case {
    const char* method;
    std::string path;
    int status;
    const char* type;  // of a 200
    const char* body;  // of a 200
  };
  // "/parts/../app.js" would end at a file inside the root and is still a 404: such paths are
  // refused for their spelling. The NUL case passes its length, 7 + 1 + 5 = 13; without it the
  // path would shrink to "/app.js", which is served.
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<!doctype html><title>Zentrel</title>"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8",
       "<!doctype html><title>Zentrel</title>"},
      {"GET", "/app.js", 200, "text/javascript; charset=utf-8", "export const a = 1;"},
      {"GET", "/style.css", 200, "text/css; charset=utf-8", "body {}"},
      {"GET", "/parts/deep/icon.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/font.WOFF2", 200, "font/woff2", "wOF2"},
      {"GET", "/data.json", 200, "application/json", "{}"},
      {"GET", "/in-link.js", 200, "text/javascript; charset=utf-8", "export const a = 1;"},
      {"HEAD", "/app.js", 200, "text/javascript; charset=utf-8", ""},
      {"GET", "/missing.js", 404, nullptr, nullptr},
      {"GET", "/program.exe", 404, nullptr, nullptr},
      {"GET", "/noextension", 404, nullptr, nullptr},
      {"GET", "/.secret.js", 404, nullptr, nullptr},
      {"GET", "/.hidden/in.js", 404, nullptr, nullptr},
      {"GET", "/../outside.js", 404, nullptr, nullptr},
      {"GET", "/parts/../app.js", 404, nullptr, nullptr},
      {"GET", "/parts/./deep/icon.svg", 404, nullptr, nullptr},
      {"GET", "//app.js", 404, nullptr, nullptr},
      {"GET", "/parts//deep/icon.svg", 404, nullptr, nullptr},
      {"GET", "/out-link.js", 404, nullptr, nullptr},
      {"GET", "/up/outside.js", 404, nullptr, nullptr},
      {"GET", "/folder.js", 404, nullptr, nullptr},
      {"GET", "/big.js", 404, nullptr, nullptr},
      {"GET", "/app.js\\..\\x.js", 404, nullptr, nullptr},
      {"GET", std::string("/app.js\0.html", 13), 404, nullptr, nullptr},
      {"GET", "/" + std::string(kMaxWebPathBytes, 'a') + ".js", 404, nullptr, nullptr},
      {"POST", "/app.js", 405, nullptr, nullptr},
      {"DELETE", "/", 405, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const WebAnswer answer = files.Serve(c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(Header(answer, "Cache-Control"), "no-cache");
    if (c.status != 200) {
      EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
      EXPECT_TRUE(Header(answer, "Content-Security-Policy").empty());
      if (c.status == 405) {
        EXPECT_EQ(Header(answer, "Allow"), "GET, HEAD");
      }
      // Type and body are null for these cases, so the comparisons below must not be reached.
      continue;
    }
    EXPECT_EQ(answer.contentType, c.type);
    EXPECT_EQ(answer.body, c.body);
    // The policy goes with the pages, where it has a meaning.
    const bool html = std::string(c.type).rfind("text/html", 0) == 0;
    // Only a type that starts with text/html expects the policy; for the others the empty string
    // is what Header gives for an absent header.
    EXPECT_EQ(Header(answer, "Content-Security-Policy"),
              html ? std::string(kWebContentSecurityPolicy) : std::string());
  }
}

TEST_F(WebFilesTest, WithoutARootEveryFileIsA404NamingTheOption) {
  // The fixture's folder exists, but this object is not told of it.
  const WebFiles files;
  EXPECT_FALSE(files.HasRoot());
  for (const char* path : {"/", "/app.js"}) {
    const WebAnswer answer = files.Serve("GET", path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.body.find("--web-root"), std::string::npos) << answer.body;
  }
}

TEST_F(WebFilesTest, ARootMustBeAFolder) {
  std::string error;
  EXPECT_TRUE(WebFiles::CheckRoot(root_.string(), &error)) << error;
  // A file and a path that does not exist are the two ways to fail. The error string is reused,
  // and looking for the current path in it would expose a message left from the round before.
  for (const fs::path& path : {root_ / "app.js", base_ / "missing"}) {
    EXPECT_FALSE(WebFiles::CheckRoot(path.string(), &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  }
}

// The match is on whole segments from the start of the path: "/api" and "/api/" belong to the API
// while "/apiary.js" does not, and "/app/api/x.js" shows that a later segment does not count.
TEST(WebPaths, TheApiKeepsItsPaths) {
  for (const char* path : {"/api/v1/devices", "/api/", "/api", "/metrics", "/healthz",
                           "/api/v1/session", "/healthz/x"}) {
    EXPECT_TRUE(IsApiPath(path)) << path;
  }
  for (const char* path : {"/", "/index.html", "/apiary.js", "/metrics.js", "/app/api/x.js"}) {
    EXPECT_FALSE(IsApiPath(path)) << path;
  }
}

}  // namespace
}  // namespace zentrel::server
