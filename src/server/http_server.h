// The API over HTTP (or HTTPS with a certificate and key), with cpp-httplib.
// Bounded everywhere a client could hold the server: a fixed number of
// workers with a bounded queue of connections (the accept loop waits when
// it is full, so further clients wait in the kernel's backlog), read, write
// and idle time-outs (a connection that sends nothing, or stops half-way
// through its headers, frees its worker within the read time-out), body
// sizes checked from the headers before a body is read, and a bound on the
// open event streams (each holds a worker while it lasts).  Paths outside
// the API's are the browser interface's files.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server/api/api.h"
#include "server/http/web_files.h"
#include "server/store/event_log.h"

namespace httplib {
class Server;
}

namespace zentrel::server {

struct HttpSettings {
  std::string host = "127.0.0.1";
  int port = 8080;      // 0: a free port (see Port())
  std::string tlsCert;  // both or neither
  std::string tlsKey;
  // A kept-alive connection holds its worker until it idles out, so the
  // workers bound the clients served at once; 50 clients polling together
  // should each have one.
  int workers = 64;
  int queuedConnections = 64;
  int maxStreams = 8;  // fewer than the workers, so streams never hold them all
  // Short enough that a worker held by a silent connection is free again
  // well within the five seconds the server has to end.
  int readTimeoutSeconds = 3;
  int writeTimeoutSeconds = 3;
  int idleTimeoutSeconds = 2;
  // How often an idle event stream sends a comment, so that a client that
  // went away is noticed.
  int streamHeartbeatSeconds = 15;
  // The browser interface's files (web_files.h); empty: none.
  std::string webRoot;
};

// "ADDRESS:PORT" (the address a dotted quad) into the settings.
bool ParseHttpAddress(const std::string& text, HttpSettings* settings, std::string* error);

class HttpServer {
 public:
  HttpServer(Api* api, EventLog* events, const HttpSettings& settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts listening on its own thread; false with the reason.
  bool Start(std::string* error);
  int Port() const { return port_; }
  // Stops accepting, ends the event streams (the event log must be closed
  // first) and joins every thread.
  void Stop();

 private:
  void Install();

  Api* api_;
  EventLog* events_;
  HttpSettings settings_;
  WebFiles web_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
  std::atomic<int> streams_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace zentrel::server
