// The API and the browser interface's files over HTTP (or HTTPS with a
// certificate and key), on the server's one io_context with Boost.Beast.
// A connection that waits holds no thread: heads, bodies and answers are
// read and written asynchronously, and an event stream is woken by the
// event log.  Requests that may talk to devices or the store for long run
// on a small pool of workers owned here, so that a silent device never
// holds the event loop.
//
// Bounded everywhere a client could hold or fill the server (the numbers
// are the settings below; docs/api.md lists them): the whole head within a
// deadline and a size, a body by its route's size and by a rate, the
// connections in all and per address (beyond: 503 with Retry-After), kept-
// alive connections by an idle time, the event streams by their number and
// by one write at a time each.  A body is read in full before its
// connection serves another request; a request answered without reading
// its body closes the connection.
//
// Beast is included by http_server.cpp alone: it is heavy to compile.
#pragma once

#include <memory>
#include <string>

#include "server/api/api.h"
#include "server/store/event_log.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace zentrel::server {

struct HttpSettings {
  std::string host = "127.0.0.1";
  int port = 8080;      // 0: a free port (see Port())
  std::string tlsCert;  // both or neither
  std::string tlsKey;
  // The workers that answer the requests that may wait on devices or the
  // store (and check tokens, a slow hash), and how many such requests may
  // wait for one (beyond: 503).
  int workers = 4;
  int queuedConnections = 256;
  // Connections open at once, in all and from one address; beyond, a
  // client gets 503 with Retry-After.  50 clients of one address polling
  // together are all served.
  int maxConnections = 1000;
  int maxPerAddress = 64;
  int maxStreams = 500;
  // Firmware images read at once (each streams to a file of its own).
  int maxUploads = 2;
  // The whole head of a request (a TLS handshake included) within this.
  int readTimeoutSeconds = 3;
  // An answer's write, or an event stream's, within this.
  int writeTimeoutSeconds = 10;
  // A kept-alive connection waiting for its next request.
  int idleTimeoutSeconds = 5;
  // How often an idle event stream sends a comment, so that a client that
  // went away is noticed.
  int streamHeartbeatSeconds = 15;
  // The browser interface's files (web_files.h); empty: none.
  std::string webRoot;
};

// The head of a request, at most: its bytes and its fields (431 beyond).
inline constexpr size_t kMaxHeadBytes = 16u << 10;
inline constexpr size_t kMaxHeadFields = 100;
// A body is read at no less than this rate, after a grace of the head's
// deadline (a slower client is cut off).
inline constexpr size_t kMinBodyBytesPerSecond = 16u << 10;

// "ADDRESS:PORT" (the address a dotted quad) into the settings.
bool ParseHttpAddress(const std::string& text, HttpSettings* settings, std::string* error);

class HttpServer {
 public:
  // `context` runs the connections (the Service's IoThreads).
  HttpServer(boost::asio::io_context& context, const HttpSettings& settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens, binds and listens, starting no thread, so that a port that
  // cannot be had is known before anything else starts.  False with
  // "cannot listen on ADDRESS:PORT: reason"; also when the certificate or
  // key cannot be used.
  bool Listen(std::string* error);
  int Port() const;

  // Starts the workers and accepts on the context (whose threads may
  // already run); the API answers.
  void Start(Api* api, EventLog* events);

  // Stops accepting, ends every connection and event stream and joins the
  // workers; returns once no connection is left (or after a few seconds,
  // when the context's threads no longer run).  Before the event log goes.
  void Stop();

  // Connections open now (the tests read it).
  int OpenConnections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

}  // namespace zentrel::server
