// The browser interface's files: static files below one folder, served to
// anyone (they hold no data; the page asks the API for everything), and
// only what is plainly meant to be served: regular files of a fixed list of
// types, below the folder (no "..", no dot-files, no link that leads out
// of it), of bounded path length and size.  Plain values in and out, so
// that the tests need no socket.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zentrel::server {

inline constexpr size_t kMaxWebPathBytes = 512;
inline constexpr size_t kMaxWebFileBytes = 8u << 20;

// The policy of the pages: scripts, styles and requests from the server
// alone, nothing inline, no frames.
inline constexpr const char* kWebContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'self'";

struct WebAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Whether a path is the API's (under /api/, /metrics, /healthz) rather
// than a file's.
bool IsApiPath(const std::string& path);

// The folder of the files, or none ("": every file request is a 404 that
// names --web-root).
class WebFiles {
 public:
  explicit WebFiles(const std::string& root = {});

  // Whether `folder` can be the root; false with the reason.
  static bool CheckRoot(const std::string& folder, std::string* error);

  bool HasRoot() const { return !root_.empty(); }
  const std::string& Root() const { return root_; }

  // A request's answer: `path` decoded, without the query.  GET and HEAD
  // only (405 otherwise); HEAD answers the same without the body.
  WebAnswer Serve(const std::string& method, const std::string& path) const;

 private:
  std::string root_;  // canonical, or empty
};

// The content type of a file name by its extension; empty: not served.
std::string WebContentType(const std::string& name);

}  // namespace zentrel::server
