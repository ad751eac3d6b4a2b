/*
 * Serves the API and the browser interface's files through httplib. Start builds the server,
 * installs the handlers, binds and then runs the accept loop on its own thread; Stop ends and
 * joins it. A request first meets the pre-routing handler, which answers files and refusals before
 * a body is read; what passes goes to one common handler, which admits it again and either calls
 * the API or opens an event stream. The work runs on BoundedPool's threads, and an open stream
 * keeps its thread until it ends. The streams share a counter that limits them and the stopping
 * flag that ends them.
 */
#include "server/http_server.h"
#include "server/net/listen_address.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "link/address_text.h"

namespace zentrel::server {

namespace {

// How often an open event stream checks that its token or session holds.
constexpr std::chrono::seconds kStreamAdmissionCheck{2};

// httplib's pool with a bound on the connections waiting for a worker: the
// accept loop waits while the queue is full.
class BoundedPool : public httplib::TaskQueue {
 public:
  // The threads start in the body, when all members are initialised, shutdown_ included though it
  // is declared after them.
  BoundedPool(int workers, int queued) : limit_(static_cast<size_t>(queued)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  // Joins nothing: shutdown() must have run before, as destroying a thread that is still joinable
  // ends the process.
  ~BoundedPool() override = default;

  // The bound counts waiting jobs, not running ones: with 4 workers and 256 places, 260 jobs can
  // be in hand before the caller blocks.
  void enqueue(std::function<void()> job) override {
    std::unique_lock<std::mutex> guard(lock_);
    room_.wait(guard, [this] { return jobs_.size() < limit_ || shutdown_; });
    if (shutdown_) return;  // the server is ending: the connection is dropped
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  void shutdown() override {
    {
      // The flag is set under the lock, so that a thread between its test and its sleep cannot
      // miss the wake-up.
      std::lock_guard<std::mutex> guard(lock_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return !jobs_.empty() || shutdown_; });
        // Empty here means shutdown. While jobs are left the worker goes on, so those already
        // queued are still run before the join.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      // Run without the lock, so that other workers can take jobs meanwhile.
      job();
    }
  }

  size_t limit_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool shutdown_ = false;
};

// `withBody` is false before the body has been read. A header the client did not send becomes an
// empty string.
ApiRequest RequestOf(const httplib::Request& req, bool withBody, bool secure) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path;
  for (const auto& [name, value] : req.params) request.query.emplace_back(name, value);
  request.authorization = req.get_header_value("Authorization");
  request.contentType = req.get_header_value("Content-Type");
  if (withBody) request.body = req.body;
  request.remoteAddress = req.remote_addr;
  request.cookie = req.get_header_value("Cookie");
  request.csrfToken = req.get_header_value("X-CSRF-Token");
  request.origin = req.get_header_value("Origin");
  request.secFetchSite = req.get_header_value("Sec-Fetch-Site");
  request.host = req.get_header_value("Host");
  request.secure = secure;
  return request;
}

void Write(const ApiResponse& response, httplib::Response* res) {
  res->status = response.status;
  for (const auto& [name, value] : response.headers) res->set_header(name.c_str(), value);
  res->set_content(response.body, response.contentType.c_str());
}

}  // namespace

// Parsed into locals first, so that a bad value leaves the settings as they were.
bool ParseHttpAddress(const std::string& text, HttpSettings* settings, std::string* error) {
  std::string host;
  uint16_t port = 0;
  if (!ParseListenAddress(text, &host, &port)) {
    *error = "invalid value '" + text + "' for --http: expected ADDRESS:PORT, e.g. 127.0.0.1:8080";
    return false;
  }
  settings->host = host;
  settings->port = port;
  return true;
}

// The API and the event log have to outlive the server's threads, which call them until Stop() has
// returned.
HttpServer::HttpServer(Api* api, EventLog* events, const HttpSettings& settings)
    : api_(api), events_(events), settings_(settings), web_(settings.webRoot) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  // One of the two alone takes the TLS way as well, so that half a configuration is not quietly
  // served as plain HTTP.
  if (!settings_.tlsCert.empty() || !settings_.tlsKey.empty()) {
    auto tls =
        std::make_unique<httplib::SSLServer>(settings_.tlsCert.c_str(), settings_.tlsKey.c_str());
    if (!tls->is_valid()) {
      *error =
          "cannot use the certificate " + settings_.tlsCert + " with the key " + settings_.tlsKey;
      return false;
    }
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  Install();
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(settings_.host);
  } else {
    // A failed bind becomes -1, as bind_to_any_port reports it, so one test below serves both
    // ways.
    port_ = server_->bind_to_port(settings_.host, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
             " (is another program using it? see --http)";
    return false;
  }
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void HttpServer::Stop() {
  // Set before the join: the listener ends once the workers have, and a worker in a stream leaves
  // it when it sees this flag, after its current wait of up to a second.
  stopping_ = true;
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

void HttpServer::Install() {
  httplib::Server& server = *server_;
  const int workers = settings_.workers;
  const int queued = settings_.queuedConnections;
  // httplib takes ownership of the pool it gets from here and calls its shutdown() when the accept
  // loop ends.
  server.new_task_queue = [workers, queued] { return new BoundedPool(workers, queued); };
  server.set_read_timeout(settings_.readTimeoutSeconds, 0);
  server.set_write_timeout(settings_.writeTimeoutSeconds, 0);
  server.set_keep_alive_timeout(settings_.idleTimeoutSeconds);
  // A worker stays with a kept-alive connection, so a busy client has to give it up after 100
  // requests.
  server.set_keep_alive_max_count(100);
  // This limit is one for the whole server; the declared length of a single request is judged by
  // Admit below.
  server.set_payload_max_length(kMaxImageBytes);
  // On every answer, the API's as the files': no guessing of types, no
  // address of the page handed on, no framing by another site.
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Frame-Options", "DENY"}});
  const bool secure = !settings_.tlsCert.empty();

  // Before a body is read: the route, the token and the declared size, so
  // that nobody without a token can make the server read a large body.
  server.set_pre_routing_handler([this, secure](const httplib::Request& req,
                                                httplib::Response& res) {
    // HEAD is passed on as GET, body and all: httplib takes the Content-Length from the body and
    // leaves the body itself out.
    if (!IsApiPath(req.path)) {
      // A file is answered from here, its request's body never read.
      const WebAnswer answer = web_.Serve(req.method == "HEAD" ? "GET" : req.method, req.path);
      res.status = answer.status;
      for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
      res.set_content(answer.body, answer.contentType.c_str());
      return httplib::Server::HandlerResponse::Handled;
    }
    const ApiRequest request = RequestOf(req, false, secure);
    // -1 means that no length was declared. The "0" put in front makes an empty value 0, where
    // stoll would throw; "12a" counts as the maximum, and 15 digits cannot overflow.
    long long length = -1;
    if (req.has_header("Content-Length")) {
      const std::string declared = req.get_header_value("Content-Length");
      // More digits than any limit: as good as infinite.
      length = declared.size() > 15 || declared.find_first_not_of("0123456789") != std::string::npos
                   ? std::numeric_limits<long long>::max()
                   : std::stoll("0" + declared);
    }
    Admission admission;
    ApiResponse refusal;
    if (!api_->Admit(request, length, &admission, &refusal)) {
      Write(refusal, &res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // httplib would read a form body into the query's values; no route
    // takes a form, so it is refused before it is read.
    std::string type = req.get_header_value("Content-Type");
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // A prefix test, since parameters such as a charset or boundary may follow the type.
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0 ||
        type.rfind("multipart/form-data", 0) == 0) {
      Write(ErrorResponse(415,
                          "a body is JSON (Content-Type: application/json) or, for an upgrade, "
                          "application/octet-stream"),
            &res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A chunked body declares no size, so Admit had none to judge above; the upgrade route alone
    // may send one.
    if (length < 0 && req.get_header_value("Transfer-Encoding") != "" &&
        admission.route->id != RouteId::Upgrades) {
      Write(ErrorResponse(411, "a body needs a Content-Length"), &res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto handle = [this, secure](const httplib::Request& req, httplib::Response& res) {
    ApiRequest request = RequestOf(req, true, secure);
    Admission admission;
    ApiResponse refusal;
    // The admission from before the body was not kept, so it is found again, on what holds now.
    // The length was judged then, hence -1.
    if (!api_->Admit(request, -1, &admission, &refusal)) {
      Write(refusal, &res);
      return;
    }
    if (admission.route->id != RouteId::EventStream) {
      Write(api_->Handle(request), &res);
      return;
    }
    int64_t after = 0;
    if (!api_->StreamStart(request, req.get_header_value("Last-Event-ID"), &after, &refusal)) {
      Write(refusal, &res);
      return;
    }
    // Adding before testing claims the place in one step, so that two requests at once cannot both
    // take the last one. With a limit of 500, the request that finds 500 gives its place back.
    if (streams_.fetch_add(1) >= settings_.maxStreams) {
      streams_.fetch_sub(1);
      Write(ErrorResponse(503, "too many event streams are open; try again later"), &res);
      res.set_header("Retry-After", "10");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    // The provider runs after this handler has returned, again and again, so its state is shared
    // and not local.
    auto last = std::make_shared<int64_t>(after);
    // A stream lasts; the token or session that opened it may not.
    auto admitted = std::make_shared<Admission>(admission);
    auto checkedAt =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto quietSince =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // httplib calls the provider until it returns false, then the last function once, which gives
    // back the place counted above.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, last, quietSince, admitted, checkedAt](size_t, httplib::DataSink& sink) {
          if (stopping_ || events_->Closed() || !sink.is_writable()) return false;
          // Checked at intervals, not on each turn. As a turn waits up to a second, an idle stream
          // ends within about three seconds of losing its admission.
          if (std::chrono::steady_clock::now() - *checkedAt >= kStreamAdmissionCheck) {
            if (!api_->StillAdmitted(*admitted)) return false;
            *checkedAt = std::chrono::steady_clock::now();
          }
          const std::vector<StoredEvent> events =
              events_->WaitSince(*last, 100, std::chrono::milliseconds(1000));
          // Tested again, because the server may have begun to stop during the wait.
          if (stopping_ || events_->Closed()) return false;
          std::string text;
          // The last id moves with each event, so the next turn continues after it and a backlog
          // is sent in batches of up to 100.
          for (const StoredEvent& event : events) {
            text += StreamEventText(event);
            *last = event.id;
          }
          const auto now = std::chrono::steady_clock::now();
          // A line that starts with a colon is a comment to an event stream's reader. With 15
          // seconds set and turns of about one, it goes out after 15 to 16 quiet seconds.
          if (text.empty() &&
              now - *quietSince >= std::chrono::seconds(settings_.streamHeartbeatSeconds)) {
            text = ": still here\n\n";
          }
          // Nothing to send keeps the stream open and leaves quietSince alone, so that the quiet
          // time adds up.
          if (text.empty()) return true;
          *quietSince = now;
          // A failed write returns false and so ends the stream.
          return sink.write(text.data(), text.size());
        },
        [this](bool) { streams_.fetch_sub(1); });
  };
  // The patterns match any path, since Admit finds the route. httplib sends HEAD to the Get
  // handlers too.
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Patch(".*", handle);
  server.Delete(".*", handle);
}

}  // namespace zentrel::server
