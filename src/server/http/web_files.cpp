/*
 * Answers requests for static files with plain values. Serve tests the method, then the path as
 * text and its type, and only then goes to the disk, where the resolved path is compared with the
 * root so that a link counts by where it leads. A path that fails one of these tests gets the same
 * "not found", which does not tell which test it was. The root is settled in the constructor and
 * only read afterwards, and the file is read anew for each request.
 */
#include "server/http/web_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zentrel::server {

namespace {

WebAnswer TextAnswer(int status, const std::string& words) {
  WebAnswer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = words + "\n";
  return answer;
}

WebAnswer NotFound() { return TextAnswer(404, "not found"); }

// Whether a path below the root may be looked at: segments that are
// neither empty nor start with a dot, and no byte a file name here never
// has.
bool SafeRelativePath(const std::string& relative) {
  if (relative.empty() || relative.size() > kMaxWebPathBytes) return false;
  size_t start = 0;
  // The bound is <= so that a trailing slash leaves one last, empty segment to refuse: for "a/"
  // the second round has start 2 and end 2. For "a/b" start ends at 4, past the size of 3.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end == start || relative[start] == '.') return false;
    start = end + 1;
  }
  // As a signed char, a UTF-8 byte from 0x80 up would be negative and fall under 0x20; the cast
  // lets such names through.
  return std::none_of(relative.begin(), relative.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '\\';
  });
}

// Whether `path` is `root` or below it (both canonical).
bool Below(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Whole components are compared, not characters: "/srv/web2" is not below "/srv/web", though the
  // text begins alike.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

bool IsApiPath(const std::string& path) {
  // The bare name or the name with a slash, so that "/apiary" remains a file's path.
  return path == "/api" || path.rfind("/api/", 0) == 0 || path == "/metrics" ||
         path.rfind("/metrics/", 0) == 0 || path == "/healthz" || path.rfind("/healthz/", 0) == 0;
}

std::string WebContentType(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
  };
  const size_t dot = name.rfind('.');
  // A dot in a folder's name is no extension: in "v1.2/readme" a slash follows the last dot.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return {};
}

WebFiles::WebFiles(const std::string& root) {
  if (root.empty()) return;
  std::error_code failed;
  const std::filesystem::path canonical = std::filesystem::canonical(root, failed);
  // A root that cannot be resolved is kept as given, so HasRoot() stays true.
  root_ = failed ? root : canonical.string();
}

bool WebFiles::CheckRoot(const std::string& folder, std::string* error) {
  std::error_code failed;
  if (!std::filesystem::is_directory(folder, failed)) {
    *error = "the web root " + folder + " is not a folder";
    return false;
  }
  return true;
}

WebAnswer WebFiles::Serve(const std::string& method, const std::string& path) const {
  if (method != "GET" && method != "HEAD") {
    WebAnswer answer = TextAnswer(405, method + " is not allowed here (allowed: GET, HEAD)");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    answer.headers.emplace_back("Cache-Control", "no-cache");
    return answer;
  }
  // A lambda, so that each of its returns, refusals included, still passes the Cache-Control and
  // HEAD steps below.
  WebAnswer answer = [&] {
    if (root_.empty()) {
      return TextAnswer(404,
                        "this server has no browser interface files; start it with --web-root "
                        "DIR");
    }
    if (path.empty() || path[0] != '/') return NotFound();
    const std::string relative = path == "/" ? "index.html" : path.substr(1);
    if (!SafeRelativePath(relative)) return NotFound();
    const std::string type = WebContentType(relative);
    if (type.empty()) return NotFound();
    // A link is followed only where it stays below the root.
    std::error_code failed;
    const std::filesystem::path root(root_);
    // canonical() fails for a file that does not exist, which makes it a 404 too.
    const std::filesystem::path file = std::filesystem::canonical(root / relative, failed);
    if (failed || !Below(file, root)) return NotFound();
    struct stat info {};
    // The size is tested before reading, so that a huge file is not loaded, and again afterwards,
    // since it may have grown in between. A pipe or device is refused before it is opened.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > kMaxWebFileBytes) {
      return NotFound();
    }
    std::ifstream in(file, std::ios::binary);
    WebAnswer found;
    found.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || found.body.size() > kMaxWebFileBytes) return NotFound();
    found.contentType = type;
    if (type.rfind("text/html", 0) == 0)
      found.headers.emplace_back("Content-Security-Policy", kWebContentSecurityPolicy);
    return found;
  }();
  // With no-cache a browser may keep a copy but has to ask again before using it.
  answer.headers.emplace_back("Cache-Control", "no-cache");
  if (method == "HEAD") answer.body.clear();
  return answer;
}

}  // namespace zentrel::server
