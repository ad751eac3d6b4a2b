// A small synchronous HTTP client for the server's tests, on Boost.Beast:
// one kept-alive connection (made again when the server closed it), every
// exchange bounded by a time-out, and a streaming GET for the event stream.
// Beast is included by http_client.cpp alone, compiled once for every
// suite.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrel::server::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  std::string body;
  Headers headers;
  // The first value of a header (names in any case); "" when absent.
  std::string get_header_value(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// No value: the exchange failed (no connection, a time-out, a broken
// answer).
using Result = std::optional<Response>;

class HttpClient {
 public:
  HttpClient(std::string host, int port);
  // "http://HOST:PORT"
  explicit HttpClient(const std::string& url);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void set_read_timeout(int seconds, int /*microseconds*/ = 0) {
    timeout_ = std::chrono::seconds(seconds);
  }

  Result Get(const std::string& path, const Headers& headers = {});
  Result Head(const std::string& path, const Headers& headers = {});
  Result Delete(const std::string& path, const Headers& headers = {});
  Result Post(const std::string& path, const std::string& body, const std::string& contentType);
  Result Post(const std::string& path, const Headers& headers, const std::string& body,
              const std::string& contentType);
  Result Put(const std::string& path, const Headers& headers, const std::string& body,
             const std::string& contentType);
  Result Patch(const std::string& path, const Headers& headers, const std::string& body,
               const std::string& contentType);
  // Any method; `contentType` sent when not empty.
  Result Send(const std::string& method, const std::string& path, const Headers& headers,
              const std::string& body, const std::string& contentType);

  // A GET whose body is handed over as it comes: `onHead` gets the answer
  // without its body, then `onData` each piece, until either returns false
  // or the server ends the answer.  The answer's head, its body not kept.
  Result Get(const std::string& path, const Headers& headers,
             const std::function<bool(const Response&)>& onHead,
             const std::function<bool(const char*, size_t)>& onData);
  Result Get(const std::string& path, const Headers& headers,
             const std::function<bool(const char*, size_t)>& onData);

 private:
  struct Connection;
  Result Exchange(const std::string& method, const std::string& path, const Headers& headers,
                  const std::string& body, const std::string& contentType, bool retry);

  std::string host_;
  int port_;
  std::chrono::seconds timeout_{60};
  std::unique_ptr<Connection> connection_;
};

// One request on a new TLS connection, the server's certificate taken
// unchecked (the tests make their own); the answer, or none.
Result HttpsSend(const std::string& host, int port, const std::string& method,
                 const std::string& path, const Headers& headers, const std::string& body,
                 const std::string& contentType, std::chrono::seconds timeout);

}  // namespace zentrel::server::test
