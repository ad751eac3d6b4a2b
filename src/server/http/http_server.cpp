/*
 * Serves the API and the web files over HTTP or HTTPS with Boost.Beast. Each accepted socket
 * becomes a session on its own strand, which loops: read a head, have the API admit it, read the
 * body, answer, then read the next head or close. Work that may wait runs on a pool of threads,
 * which posts the result back to the strand. An event stream leaves that loop and sends what the
 * event log holds until it ends. Listen comes before Start, and Stop must run before the event log
 * is destroyed.
 */
#include "server/http/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/http/web_files.h"
#include "server/net/listen_address.h"

namespace zentrel::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// How often an open event stream checks that its token or session holds.
constexpr std::chrono::seconds kStreamAdmissionCheck{2};
// A connection that ends after an answer reads what the client still sends
// for this long (and this much) before it closes, so that the answer is
// not lost to a reset.
constexpr std::chrono::seconds kDrainTime{2};
constexpr size_t kDrainBytes = 1u << 20;
// Refusals of connections over the bounds being written at once; beyond,
// a connection is closed without a word.
constexpr int kMaxRefusals = 64;
constexpr int kRetryAfterSeconds = 5;
// The pieces a body is read in.
constexpr size_t kBodyPiece = 16u << 10;

// %XX decoded; '+' as a space in a query's values.
std::string PercentDecoded(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut short or not hexadecimal is kept as it stands: "%4A" gives 4 * 16 + 10
    // = 74, the letter J, while "%4" and "%zz" pass through. Decoded text is not decoded again, so
    // "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Text(beast::string_view text) { return std::string(text.data(), text.size()); }

std::string Lowered(beast::string_view text) {
  std::string out = Text(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Requests answered on the io threads: reads of what the server holds in
// memory.  Everything else may wait on devices or the store and goes to
// the workers.
bool AnsweredAtOnce(const ApiRequest& request, RouteId route) {
  // The routes below count only when they are read; the same route asked with another method goes
  // to the workers.
  if (request.method != "GET" && request.method != "HEAD") return false;
  switch (route) {
    case RouteId::Devices:
    case RouteId::Device:
    case RouteId::Healthz:
    case RouteId::Metrics:
    case RouteId::OpenApi:
    case RouteId::SettingForms:
      return true;
    default:
      return false;
  }
}

// 503 with the time to wait.
ApiResponse Busy(const std::string& words) {
  ApiResponse busy = ErrorResponse(503, words);
  busy.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
  return busy;
}

// A fixed number of threads and a bounded queue of jobs.
class Workers {
 public:
  // At least one thread is started, even for a count of zero. The limit counts waiting jobs only:
  // with 4 threads and a limit of 8, up to 12 jobs can be in hand before Post refuses one.
  void Start(int count, size_t queued) {
    limit_ = queued;
    for (int i = 0; i < std::max(count, 1); ++i) threads_.emplace_back([this] { Work(); });
  }
  // False when the queue is full or the pool stopped.
  bool Post(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || threads_.empty() || jobs_.size() >= limit_) return false;
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }
  // Drops the jobs not yet begun and joins the threads.
  void Stop() {
    // The jobs are moved out under the lock but destroyed after it is released, at the end of
    // Stop. A job can hold the last reference to a session, whose destructor takes the server's
    // own lock.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      dropped.swap(jobs_);
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return !jobs_.empty() || stopping_; });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // An exception that left the thread's function would end the process. Caught here it costs
      // one request: the job is destroyed, and with it its hold on the session.
      try {
        job();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "zentrel-server: an HTTP request failed and was dropped: %s\n",
                     error.what());
      } catch (...) {
        std::fprintf(stderr, "zentrel-server: an HTTP request failed and was dropped\n");
      }
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t limit_ = 0;
  bool stopping_ = false;
};

// What Stop reaches in every connection, whatever its stream.
class Connection {
 public:
  virtual ~Connection() = default;
  // Ends the connection on its own strand.
  virtual void Close() = 0;
  // Ends an event stream's subscription now (the event log may go next).
  virtual void Unsubscribe() = 0;
};

}  // namespace

// What the server object and its connections have in common. Sessions and pending handlers own it
// through shared_ptr, so it can outlast the HttpServer itself. The acceptor and the retry timer
// use one strand, which is why the timer is built from the acceptor's executor and declared after
// it.
struct HttpServer::Shared {
  Shared(net::io_context& ioContext, const HttpSettings& httpSettings)
      : context(ioContext),
        settings(httpSettings),
        web(httpSettings.webRoot),
        acceptor(net::make_strand(ioContext)),
        retryTimer(acceptor.get_executor()) {}

  net::io_context& context;
  HttpSettings settings;
  std::weak_ptr<Shared> owner;  // itself, for the handlers that keep it
  WebFiles web;
  std::unique_ptr<net::ssl::context> tls;
  tcp::acceptor acceptor;
  net::steady_timer retryTimer;  // after an accept failed (no file left)
  int port = 0;
  Api* api = nullptr;
  EventLog* events = nullptr;
  Workers workers;
  std::atomic<bool> stopping{false};
  // This counter and the two after it are slots: one is taken with fetch_add and given back at
  // once when the value before it had already reached the bound, so no lock is needed.
  std::atomic<int> streams{0};
  std::atomic<int> uploads{0};
  std::atomic<int> refusals{0};

  std::mutex lock;  // what follows
  std::condition_variable gone;
  int connections = 0;
  std::map<std::string, int> perAddress;
  std::map<uint64_t, std::weak_ptr<Connection>> open;
  uint64_t nextId = 1;

  void Accept();
  void Accepted(tcp::socket socket);
  void Refuse(tcp::socket socket);
};

namespace {

// The headers every answer carries, the API's as the files': no guessing of
// types, no address of the page handed on, no framing by another site.
template <class Message>
void SetCommonHeaders(Message& message) {
  message.set("X-Content-Type-Options", "nosniff");
  message.set("Referrer-Policy", "no-referrer");
  message.set("X-Frame-Options", "DENY");
}

template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // Any stream but the bare TCP one is taken as TLS. This decides on the handshake, on how the
  // connection is ended and on what the API is told about the request being secure.
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... StreamArgs>
  Session(std::shared_ptr<HttpServer::Shared> shared, std::string address, uint64_t id,
          StreamArgs&&... streamArgs)
      : shared_(std::move(shared)),
        stream_(std::forward<StreamArgs>(streamArgs)...),
        address_(std::move(address)),
        id_(id),
        timer_(stream_.get_executor()) {}

  // The places in the counts are given back here rather than in CloseNow, so a closed session that
  // a worker still holds keeps counting. An address whose count falls to zero is erased, which
  // keeps the map from growing with every peer ever seen. Stop waits on the notification.
  ~Session() override {
    EndUpload();
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->connections -= 1;
    auto found = shared_->perAddress.find(address_);
    if (found != shared_->perAddress.end() && --found->second <= 0) {
      shared_->perAddress.erase(found);
    }
    shared_->open.erase(id_);
    shared_->gone.notify_all();
  }

  // The executor is the strand made for the socket in Accept. The handlers all run there one at a
  // time, which is why most members have no lock.
  void Run() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      // The head's deadline runs from the connection: a TLS handshake is
      // part of it.
      self->Lowest().expires_after(
          std::chrono::seconds(self->shared_->settings.readTimeoutSeconds));
      if constexpr (kTls) {
        self->stream_.async_handshake(net::ssl::stream_base::server,
                                      [self](beast::error_code error) {
                                        if (error) return self->CloseNow();
                                        self->ReadHead(false);
                                      });
      } else {
        self->ReadHead(false);
      }
    });
  }

  // Posted because Stop calls it from another thread, while a handler of this session may be
  // running.
  void Close() override {
    net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->CloseNow(); });
  }

  void Unsubscribe() override {
    EventLog::SubscriberId id = 0;
    {
      std::lock_guard<std::mutex> guard(subscriptionLock_);
      // The swap gives the id to one caller only, as Stop and the strand may both come here. The
      // log is called after the lock is released.
      std::swap(id, subscription_);
    }
    if (id != 0) shared_->events->Unsubscribe(id);
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }
  const HttpSettings& Settings() const { return shared_->settings; }

  void CloseNow() {
    // Several paths may end the same connection. Operations still pending when the socket closes
    // complete with an error and call this again, and then nothing more happens.
    if (closed_) return;
    closed_ = true;
    EndUpload();
    EndStreamCount();
    Unsubscribe();
    timer_.cancel();
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close();
  }

  // ---- a request's head

  void ReadHead(bool keptAlive) {
    if (closed_ || shared_->stopping) return CloseNow();
    // Cleared before the head is read, since a head that fails to parse is answered too, and
    // Answer would otherwise take the method of the request before: after a HEAD, the error would
    // go out without its body.
    request_ = ApiRequest();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(kMaxHeadBytes));
    // The body's bound is its route's, set once the head is read.
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    auto self = this->shared_from_this();
    // A client may send its next request without waiting for the answer. Those bytes are in
    // buffer_ already, so the idle wait is skipped; waiting for more could leave a complete
    // request unanswered until the timeout.
    if (keptAlive && buffer_.size() == 0) {
      // Idle until the next request's first bytes; then its head has the
      // head's deadline.
      Lowest().expires_after(std::chrono::seconds(Settings().idleTimeoutSeconds));
      stream_.async_read_some(buffer_.prepare(2048), [self](beast::error_code error, size_t read) {
        if (error) return self->CloseNow();
        self->buffer_.commit(read);
        self->Lowest().expires_after(std::chrono::seconds(self->Settings().readTimeoutSeconds));
        self->ReadHeadNow();
      });
      return;
    }
    if (keptAlive) {
      Lowest().expires_after(std::chrono::seconds(Settings().readTimeoutSeconds));
    }
    ReadHeadNow();
  }

  void ReadHeadNow() {
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code error, size_t) {
                              self->OnHead(error);
                            });
  }

  void OnHead(beast::error_code error) {
    if (error == http::error::header_limit) {
      return Answer(ErrorResponse(431, "the request's head is larger than " +
                                           std::to_string(kMaxHeadBytes) + " bytes"),
                    true);
    }
    // These errors mean that the peer has gone, went silent or was closed from here, so there is
    // nobody to answer. Other errors are malformed input and get a 400.
    if (error == beast::error::timeout || error == http::error::end_of_stream ||
        error == net::error::eof || error == net::error::operation_aborted ||
        error == net::error::connection_reset) {
      return CloseNow();
    }
    if (error) return Answer(ErrorResponse(400, "not an HTTP request: " + error.message()), true);
    const auto& head = parser_->get();
    // Counted one by one, so a name sent twice counts as two fields.
    size_t fields = 0;
    for (auto it = head.begin(); it != head.end(); ++it) ++fields;
    if (fields > kMaxHeadFields) {
      return Answer(ErrorResponse(431, "the request has more than " +
                                           std::to_string(kMaxHeadFields) + " header fields"),
                    true);
    }
    request_ = ApiRequest();
    admission_ = Admission();
    refusal_ = ApiResponse();
    request_.method = Text(head.method_string());
    const std::string targetText = Text(head.target());
    const std::string_view target = targetText;
    const size_t mark = target.find('?');
    // The target is split at "?" before it is decoded, so a "%3F" in the path stays part of the
    // path. Without a "?" the substr takes the whole target.
    request_.path = PercentDecoded(target.substr(0, mark), false);
    if (mark != std::string_view::npos) {
      std::string_view query = target.substr(mark + 1);
      // Takes one pair per turn, split at its first "=". For "a=1&&b" the turns give a with "1",
      // an empty piece that is skipped, and b with an empty value. The min calls keep the last
      // pair, which has no "&" after it, within bounds. Repeated names are all kept, in order.
      while (!query.empty()) {
        const size_t amp = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(std::min(amp + 1, query.size()));
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        request_.query.emplace_back(
            PercentDecoded(pair.substr(0, equals), true),
            equals == std::string_view::npos ? "" : PercentDecoded(pair.substr(equals + 1), true));
      }
    }
    // A header that was not sent reads as an empty string, here and in the fields below.
    request_.authorization = Text(head[http::field::authorization]);
    request_.contentType = Text(head[http::field::content_type]);
    request_.remoteAddress = address_;
    request_.cookie = Text(head[http::field::cookie]);
    request_.csrfToken = Text(head["X-CSRF-Token"]);
    request_.origin = Text(head[http::field::origin]);
    request_.secFetchSite = Text(head["Sec-Fetch-Site"]);
    request_.host = Text(head[http::field::host]);
    request_.secure = kTls;
    keepAlive_ = parser_->keep_alive();

    // Never inflated: a small compressed body could be a large one.
    const std::string encoding = Lowered(head[http::field::content_encoding]);
    if (!encoding.empty() && encoding != "identity") {
      return Answer(ErrorResponse(415, "a body is sent without Content-Encoding"), false);
    }
    if (!IsApiPath(request_.path)) {
      // A file is answered from here, its request's body never read.
      const WebAnswer answer =
          shared_->web.Serve(request_.method == "HEAD" ? "GET" : request_.method, request_.path);
      // A HEAD was looked up as a GET, so the answer has the file's true length; Answer then
      // leaves the body out.
      ApiResponse response{answer.status, answer.contentType, answer.body, answer.headers};
      return Answer(std::move(response), false);
    }
    length_ = -1;
    if (parser_->content_length()) {
      const uint64_t declared = *parser_->content_length();
      // A declared length beyond long long is clamped to its maximum. A plain cast could make it
      // negative, and a negative length means that none was declared.
      length_ = declared > static_cast<uint64_t>(std::numeric_limits<long long>::max())
                    ? std::numeric_limits<long long>::max()
                    : static_cast<long long>(declared);
    }
    // A token not seen before is checked by a slow hash: never on the
    // event loop.  Without a token or a session there is nothing to hash.
    if (request_.authorization.empty() && request_.cookie.empty()) {
      admitted_ = shared_->api->Admit(request_, length_, &admission_, &refusal_);
      return Admitted();
    }
    auto self = this->shared_from_this();
    // The result is left in admitted_, admission_ and refusal_, and the strand goes on with
    // Admitted. It starts no other read meanwhile, so the worker has these members to itself.
    const bool posted = shared_->workers.Post([self] {
      self->admitted_ = self->shared_->api->Admit(self->request_, self->length_, &self->admission_,
                                                  &self->refusal_);
      net::post(self->stream_.get_executor(), [self] { self->Admitted(); });
    });
    if (!posted) Answer(Busy("the server is busy; try again later"), false);
  }

  // The rest of a request's head, once the API admitted it (or not).
  void Admitted() {
    // The connection may have been closed while a worker was checking the token.
    if (closed_) return;
    if (!admitted_) return Answer(std::move(refusal_), false);
    const auto& head = parser_->get();
    const long long length = length_;
    ApiResponse refusal;
    const std::string type = Lowered(request_.contentType);
    // A prefix test, since the type may be followed by parameters such as a multipart boundary.
    // Both are types an HTML form can send without any script.
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0 ||
        type.rfind("multipart/form-data", 0) == 0) {
      return Answer(ErrorResponse(415,
                                  "a body is JSON (Content-Type: application/json) or, for an "
                                  "upgrade, application/octet-stream"),
                    false);
    }
    const RouteId route = admission_.route->id;
    if (route == RouteId::EventStream) return StartStream();
    if (route == RouteId::Upgrades) {
      // The query and the devices named are checked before an image is read.
      if (!shared_->api->CheckUpload(request_, &refusal)) return Answer(std::move(refusal), false);
      if (length < 0) {
        return Answer(ErrorResponse(411, "a firmware image needs a Content-Length"), false);
      }
      // With a bound of 2, the third upload reads 2 from fetch_add, takes its step back and is
      // answered 503. uploading_ records the slot, so that EndUpload returns it exactly once.
      if (shared_->uploads.fetch_add(1) >= Settings().maxUploads) {
        shared_->uploads.fetch_sub(1);
        return Answer(Busy("other firmware images are being received"), false);
      }
      uploading_ = true;
    }
    limit_ = route == RouteId::Upgrades ? kMaxImageBytes : kMaxBodyBytes;
    // A request without a body is complete as soon as its head is read.
    if (parser_->is_done()) return Dispatch();
    const std::string expect = Lowered(head[http::field::expect]);
    // Such a client may hold its body back until told to go on. Every refusal above has been
    // passed by now, so a refused client gets its answer before it has sent the body.
    if (expect == "100-continue") {
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                   head.version());
      Lowest().expires_after(std::chrono::seconds(Settings().writeTimeoutSeconds));
      http::async_write(stream_, *go,
                        [self = this->shared_from_this(), go](beast::error_code error, size_t) {
                          if (error) return self->CloseNow();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  // ---- a request's body

  void ReadBody() {
    body_.clear();
    bodyStart_ = std::chrono::steady_clock::now();
    // Replaces the unlimited bound set in ReadHead, now that the route has given its own.
    parser_->body_limit(limit_);
    ReadPiece();
  }

  void ReadPiece() {
    if (parser_->is_done()) {
      request_.body = std::move(body_);
      body_.clear();
      return Dispatch();
    }
    // By rate: each piece is due by the time the bytes so far and it would
    // take at the slowest rate allowed, after the grace.
    const auto due =
        bodyStart_ + std::chrono::seconds(Settings().readTimeoutSeconds) +
        std::chrono::milliseconds((body_.size() + kBodyPiece) * 1000 / kMinBodyBytesPerSecond);
    // The deadline is absolute and moves with what has arrived. Were the slowest rate 16384 bytes
    // a second, then with 16384 bytes read the next piece would be due after (16384 + 16384) *
    // 1000 / 16384 = 2000 ms plus the grace. Sending a byte now and then does not extend it.
    Lowest().expires_at(due);
    piece_.resize(kBodyPiece);
    // The parser writes straight into piece_, and afterwards size holds the room that is left.
    // Both are set anew for each piece.
    parser_->get().body().data = piece_.data();
    parser_->get().body().size = piece_.size();
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code error, size_t) {
                            self->OnPiece(error);
                          });
  }

  void OnPiece(beast::error_code error) {
    // need_buffer only says that the piece is full while more of the body is to come. The bytes
    // received are the piece less the room left: 16384 - 384 = 16000.
    if (error == http::error::need_buffer) error = {};
    const size_t got = piece_.size() - parser_->get().body().size;
    // The size is checked before the bytes are appended, so body_ never grows past the limit.
    if (error == http::error::body_limit || body_.size() + got > limit_) {
      return Answer(
          ErrorResponse(413, "the body is larger than " + std::to_string(limit_) + " bytes"), true);
    }
    if (error) return CloseNow();
    body_.append(piece_.data(), got);
    ReadPiece();
  }

  // ---- answering

  void Dispatch() {
    if (AnsweredAtOnce(request_, admission_.route->id)) {
      return Answer(shared_->api->Handle(request_), false);
    }
    auto self = this->shared_from_this();
    // The worker reads request_ off the strand. That holds because the next head is read only
    // after Answer has been written, so nothing changes the request meanwhile.
    const bool posted = shared_->workers.Post([self] {
      ApiResponse response = self->shared_->api->Handle(self->request_);
      net::post(self->stream_.get_executor(), [self, answer = std::move(response)]() mutable {
        self->Answer(std::move(answer), false);
      });
    });
    if (!posted) Answer(Busy("the server is busy; try again later"), false);
  }

  // `close`: the connection ends after the answer, whatever the request
  // asked.  It also ends when the request's body was not read in full.
  void Answer(ApiResponse response, bool close) {
    // Given back before the closed_ test, so the slot is returned even when nobody is left to
    // answer.
    EndUpload();
    if (closed_) return;
    // Body bytes not yet read would be taken for the head of the next request, so a connection
    // that has any left is not kept. A refusal before the body was read therefore ends the
    // connection even with close false.
    const bool bodyLeft = !parser_ || !parser_->is_done();
    const bool keep = keepAlive_ && !close && !bodyLeft && !shared_->stopping;
    // Beast writes HTTP/1.0 as 10. Anything else, including a head that could not be parsed, is
    // answered as 1.1.
    const unsigned version = parser_ && parser_->get().version() == 10 ? 10 : 11;
    auto answer = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(response.status), version);
    SetCommonHeaders(*answer);
    // insert adds a field beside one of the same name where set would replace it, so a header
    // given twice, as Set-Cookie can be, is sent twice.
    for (const auto& [name, value] : response.headers) answer->insert(name, value);
    if (!response.contentType.empty()) {
      answer->set(http::field::content_type, response.contentType);
    }
    answer->keep_alive(keep);
    const size_t length = response.body.size();
    // A HEAD answer states the length a GET would have had and sends no body; prepare_payload
    // would state the length of the empty one.
    if (request_.method == "HEAD") {
      answer->content_length(length);
    } else {
      answer->body() = std::move(response.body);
      answer->prepare_payload();
    }
    Lowest().expires_after(std::chrono::seconds(Settings().writeTimeoutSeconds));
    // The handler holds the answer because the write only refers to it; it must live until the
    // write completes.
    http::async_write(
        stream_, *answer,
        [self = this->shared_from_this(), answer, keep](beast::error_code error, size_t) {
          if (error) return self->CloseNow();
          if (keep) return self->ReadHead(true);
          self->Finish();
        });
  }

  // Ends the connection after its last answer: what the client still sends
  // is read and dropped for a while (a reset would lose the answer), and
  // never taken as a request.
  void Finish() {
    auto self = this->shared_from_this();
    if constexpr (kTls) {
      // A TLS connection ends with its own closing exchange, given one second in case the peer
      // never replies.
      Lowest().expires_after(std::chrono::seconds(1));
      stream_.async_shutdown([self](beast::error_code) { self->CloseNow(); });
    } else {
      beast::error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Lowest().expires_after(kDrainTime);
      drained_ = 0;
      Drain();
    }
  }

  void Drain() {
    piece_.resize(kBodyPiece);
    Lowest().async_read_some(net::buffer(piece_), [self = this->shared_from_this()](
                                                      beast::error_code error, size_t read) {
      // The total is bounded as well as the time: each read goes on under the one deadline set in
      // Finish, which is not renewed here.
      self->drained_ += read;
      if (error || self->drained_ > kDrainBytes) return self->CloseNow();
      self->Drain();
    });
  }

  // ---- the event stream

  void StartStream() {
    ApiResponse refusal;
    const std::string lastEventId = Text(parser_->get()["Last-Event-ID"]);
    // Sets last_, the event after which the stream begins, taking the client's Last-Event-ID into
    // account.
    if (!shared_->api->StreamStart(request_, lastEventId, &last_, &refusal)) {
      return Answer(std::move(refusal), false);
    }
    if (!parser_->is_done()) {
      return Answer(ErrorResponse(400, "the event stream takes no body"), true);
    }
    if (shared_->streams.fetch_add(1) >= Settings().maxStreams) {
      shared_->streams.fetch_sub(1);
      return Answer(Busy("too many event streams are open; try again later"), false);
    }
    streamCounted_ = true;
    streamHead_.emplace(http::status::ok, parser_->get().version());
    SetCommonHeaders(*streamHead_);
    streamHead_->set(http::field::content_type, "text/event-stream");
    streamHead_->set(http::field::cache_control, "no-cache");
    streamHead_->set("X-Accel-Buffering", "no");
    // The stream's length is not known beforehand, so it is sent in chunks, and the connection
    // serves no further request after it.
    streamHead_->keep_alive(false);
    streamHead_->chunked(true);
    streamSerializer_.emplace(*streamHead_);
    Lowest().expires_after(std::chrono::seconds(Settings().writeTimeoutSeconds));
    http::async_write_header(stream_, *streamSerializer_,
                             [self = this->shared_from_this()](beast::error_code error, size_t) {
                               if (error) return self->CloseNow();
                               self->Subscribe();
                             });
  }

  void Subscribe() {
    // The log gets a weak reference, so a subscription does not keep a finished session alive.
    std::weak_ptr<Session> weak = this->shared_from_this();
    auto executor = stream_.get_executor();
    {
      // Under the server's lock: Stop either sees this subscription or has
      // already set stopping.
      std::lock_guard<std::mutex> guard(shared_->lock);
      if (shared_->stopping) return CloseNow();
      std::lock_guard<std::mutex> subscribed(subscriptionLock_);
      // The wake comes on the thread that added the event, so it only posts to the strand; the
      // reading and writing happen in Pump. The server's lock is taken before subscriptionLock_,
      // an order to keep.
      subscription_ = shared_->events->Subscribe([weak, executor] {
        net::post(executor, [weak] {
          if (auto self = weak.lock()) self->Pump();
        });
      });
    }
    lastSent_ = std::chrono::steady_clock::now();
    checkedAt_ = lastSent_;
    Tick();
    // Called once without a wake, for events already in the log and those added before the
    // subscription stood.
    Pump();
  }

  // Sends what the log holds after the last event sent; one write at a
  // time, so a slow reader holds no more than one batch.
  void Pump() {
    // A wake during a write is not lost: the write's completion calls Pump again, which reads on
    // from last_. So 250 waiting events go out as 100, 100 and 50.
    if (closed_ || streamEnded_ || writing_) return;
    if (shared_->stopping || shared_->events->Closed()) return EndStream();
    const std::vector<StoredEvent> events = shared_->events->Since(last_, 100);
    if (events.empty()) return;
    std::string text;
    for (const StoredEvent& event : events) {
      text += StreamEventText(event);
      last_ = event.id;
    }
    WriteChunk(std::move(text));
  }

  void WriteChunk(std::string text) {
    writing_ = true;
    // Kept in a member because the chunk refers to the text without copying it.
    chunkText_ = std::move(text);
    Lowest().expires_after(std::chrono::seconds(Settings().writeTimeoutSeconds));
    net::async_write(stream_, http::make_chunk(net::buffer(chunkText_)),
                     [self = this->shared_from_this()](beast::error_code error, size_t) {
                       self->writing_ = false;
                       if (error) return self->CloseNow();
                       self->lastSent_ = std::chrono::steady_clock::now();
                       self->Pump();
                     });
  }

  void Tick() {
    // The period is the shorter of the two duties, at least one second. With a heartbeat of 15
    // seconds the timer runs every 2, and a quiet stream gets its line on the first tick at or
    // after 15, at about 16. With a heartbeat of 1 it runs every second, and the admission is
    // still checked every 2.
    const auto period = std::min<std::chrono::seconds>(
        kStreamAdmissionCheck,
        std::chrono::seconds(std::max(1, Settings().streamHeartbeatSeconds)));
    timer_.expires_after(period);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error || self->closed_ || self->streamEnded_) return;
      const auto now = std::chrono::steady_clock::now();
      if (self->shared_->stopping || self->shared_->events->Closed()) return self->EndStream();
      // A stream lasts; the token or session that opened it may not.
      if (now - self->checkedAt_ >= kStreamAdmissionCheck) {
        if (!self->shared_->api->StillAdmitted(self->admission_)) return self->EndStream();
        self->checkedAt_ = now;
      }
      if (!self->writing_ &&
          now - self->lastSent_ >= std::chrono::seconds(self->Settings().streamHeartbeatSeconds)) {
        // A line beginning with a colon is a comment in an event stream, which clients ignore. It
        // keeps the connection in use and brings a dead peer to light through a failed write.
        self->WriteChunk(": still here\n\n");
      }
      self->Tick();
    });
  }

  void EndStream() {
    if (streamEnded_) return;
    streamEnded_ = true;
    Unsubscribe();
    timer_.cancel();
    EndStreamCount();
    // Two writes may not overlap on one stream, so the closing chunk cannot be sent while another
    // chunk is under way; the connection is then closed outright.
    if (writing_ || closed_) return CloseNow();
    Lowest().expires_after(std::chrono::seconds(1));
    net::async_write(stream_, http::make_chunk_last(),
                     [self = this->shared_from_this()](beast::error_code error, size_t) {
                       if (error) return self->CloseNow();
                       self->Finish();
                     });
  }

  void EndUpload() {
    // The flag makes this harmless to repeat: Answer, CloseNow and the destructor all call it, and
    // the shared count must drop once.
    if (!uploading_) return;
    uploading_ = false;
    shared_->uploads.fetch_sub(1);
  }

  void EndStreamCount() {
    // Guarded like the upload slot, since EndStream is often followed by CloseNow.
    if (!streamCounted_) return;
    streamCounted_ = false;
    shared_->streams.fetch_sub(1);
  }

  std::shared_ptr<HttpServer::Shared> shared_;
  Stream stream_;
  std::string address_;
  uint64_t id_;
  net::steady_timer timer_;
  // Holds 4096 bytes more than the head's limit, so that a long head meets the parser's limit,
  // which is answered 431, before the buffer is full.
  beast::flat_buffer buffer_{kMaxHeadBytes + 4096};
  std::optional<http::request_parser<http::buffer_body>> parser_;
  ApiRequest request_;
  long long length_ = -1;  // the declared body's, or -1
  Admission admission_;
  bool admitted_ = false;
  ApiResponse refusal_;
  bool keepAlive_ = false;
  bool closed_ = false;
  bool uploading_ = false;
  size_t limit_ = kMaxBodyBytes;
  std::string body_;
  std::string piece_;
  std::chrono::steady_clock::time_point bodyStart_;
  size_t drained_ = 0;

  // The event stream.
  std::optional<http::response<http::empty_body>> streamHead_;
  std::optional<http::response_serializer<http::empty_body>> streamSerializer_;
  std::mutex subscriptionLock_;
  // Zero when there is no subscription. Guarded by subscriptionLock_, as Stop reaches it from
  // outside the strand.
  EventLog::SubscriberId subscription_ = 0;
  bool streamCounted_ = false;
  bool streamEnded_ = false;
  bool writing_ = false;
  std::string chunkText_;
  int64_t last_ = 0;
  std::chrono::steady_clock::time_point lastSent_;
  std::chrono::steady_clock::time_point checkedAt_;
};

}  // namespace

void HttpServer::Shared::Accept() {
  // Each socket gets a strand of its own here. The handler uses this, which stays valid because
  // keep owns the shared state for as long as the accept is pending.
  acceptor.async_accept(net::make_strand(context),
                        [this, keep = owner.lock()](beast::error_code error, tcp::socket socket) {
                          if (stopping || !acceptor.is_open()) return;
                          if (error) {
                            // Out of files, most likely: wait a little rather than spin.
                            retryTimer.expires_after(std::chrono::milliseconds(100));
                            retryTimer.async_wait([this, keep](beast::error_code waitError) {
                              if (!waitError && !stopping) Accept();
                            });
                            return;
                          }
                          Accepted(std::move(socket));
                          Accept();
                        });
}

void HttpServer::Shared::Accepted(tcp::socket socket) {
  beast::error_code error;
  const tcp::endpoint remote = socket.remote_endpoint(error);
  // The peer may be gone already. Nothing has been counted yet, and the socket closes as it goes
  // out of scope.
  if (error) return;
  const std::string address = remote.address().to_string();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    int& fromAddress = perAddress[address];
    if (connections >= settings.maxConnections || fromAddress >= settings.maxPerAddress) {
      // The lookup above creates an entry of zero for a new address; without this, every refused
      // newcomer would leave one behind.
      if (fromAddress == 0) perAddress.erase(address);
      id = 0;
    } else {
      // The place is taken before the session exists, and the session's destructor gives it back.
      // Ids start at 1, so 0 can stand for a refusal.
      connections += 1;
      fromAddress += 1;
      id = nextId++;
    }
  }
  if (id == 0) return Refuse(std::move(socket));
  // The shared state outlives every connection: the sessions own it too.
  // A session is known to Stop before it runs.
  if (tls) {
    using TlsSession = Session<beast::ssl_stream<beast::tcp_stream>>;
    auto session = std::make_shared<TlsSession>(owner.lock(), address, id, std::move(socket), *tls);
    {
      std::lock_guard<std::mutex> guard(lock);
      open.emplace(id, session);
    }
    session->Run();
  } else {
    auto session =
        std::make_shared<Session<beast::tcp_stream>>(owner.lock(), address, id, std::move(socket));
    {
      std::lock_guard<std::mutex> guard(lock);
      open.emplace(id, session);
    }
    session->Run();
  }
}

void HttpServer::Shared::Refuse(tcp::socket socket) {
  // A TLS client would not read a plain answer; it is closed unanswered.
  if (tls || refusals.fetch_add(1) >= kMaxRefusals) {
    // The test above stops at tls without counting, so only a plain connection has a count to take
    // back.
    if (!tls) refusals.fetch_sub(1);
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  auto answer =
      std::make_shared<http::response<http::string_body>>(http::status::service_unavailable, 11);
  SetCommonHeaders(*answer);
  answer->set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
  answer->set(http::field::content_type, "application/json");
  answer->body() = ErrorResponse(503, "too many connections; try again later").body;
  answer->keep_alive(false);
  answer->prepare_payload();
  // One second is enough for so short an answer, and a peer that does not read it cannot hold a
  // refusal slot for longer.
  stream->expires_after(std::chrono::seconds(1));
  http::async_write(*stream, *answer,
                    [keep = owner.lock(), stream, answer](beast::error_code, size_t) {
                      beast::error_code ignored;
                      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                      stream->close();
                      keep->refusals.fetch_sub(1);
                    });
}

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

HttpServer::HttpServer(net::io_context& context, const HttpSettings& settings)
    : shared_(std::make_shared<Shared>(context, settings)) {
  // The state keeps only a weak reference to itself; a shared one would be a cycle, and it would
  // never be freed.
  shared_->owner = shared_;
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Listen(std::string* error) {
  Shared& shared = *shared_;
  const HttpSettings& settings = shared.settings;
  // Giving either file turns TLS on, so a missing half is reported as an error instead of the
  // server quietly speaking plain HTTP.
  if (!settings.tlsCert.empty() || !settings.tlsKey.empty()) {
    shared.tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    beast::error_code failed;
    // Leaves TLS 1.2 and newer. Each later step runs only if those before it succeeded, so the
    // first failure is the one reported.
    shared.tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                                net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                                net::ssl::context::no_tlsv1_1,
                            failed);
    if (!failed) shared.tls->use_certificate_chain_file(settings.tlsCert, failed);
    if (!failed) shared.tls->use_private_key_file(settings.tlsKey, net::ssl::context::pem, failed);
    if (failed) {
      *error = "cannot use the certificate " + settings.tlsCert + " with the key " +
               settings.tlsKey + ": " + Lowered(failed.message());
      return false;
    }
  }
  const std::string where = settings.host + ":" + std::to_string(settings.port);
  beast::error_code failed;
  const net::ip::address address = net::ip::make_address(settings.host, failed);
  if (failed) {
    *error = "cannot listen on " + where + ": not an address";
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<uint16_t>(settings.port));
  shared.acceptor.open(endpoint.protocol(), failed);
  // Lets a restarted server bind although connections of the one before still linger in the
  // system.
  if (!failed) shared.acceptor.set_option(net::socket_base::reuse_address(true), failed);
  if (!failed) shared.acceptor.bind(endpoint, failed);
  if (!failed) shared.acceptor.listen(net::socket_base::max_listen_connections, failed);
  if (failed) {
    *error = "cannot listen on " + where + ": " + Lowered(failed.message());
    beast::error_code ignored;
    shared.acceptor.close(ignored);
    return false;
  }
  // Read back from the socket, because with port 0 the system has chosen one.
  shared.port = shared.acceptor.local_endpoint(failed).port();
  return true;
}

int HttpServer::Port() const { return shared_->port; }

void HttpServer::Start(Api* api, EventLog* events) {
  // The API, the log and the workers are in place before the first accept is posted, since a
  // session may use all three at once.
  shared_->api = api;
  shared_->events = events;
  shared_->workers.Start(shared_->settings.workers,
                         static_cast<size_t>(std::max(shared_->settings.queuedConnections, 1)));
  started_ = true;
  net::post(shared_->acceptor.get_executor(), [shared = shared_] { shared->Accept(); });
}

void HttpServer::Stop() {
  Shared& shared = *shared_;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    // Set under the lock that Subscribe also takes, so no subscription slips in between this and
    // the list below. A second call returns at once, which lets the destructor follow an explicit
    // Stop.
    if (shared.stopping.exchange(true)) return;
    for (auto& [id, weak] : shared.open) {
      // The reference is moved into the list, not dropped here: were it the last, the session's
      // destructor would wait for the lock this thread holds.
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  if (started_) {
    // Once started, the acceptor belongs to its strand, so it is closed there. Before that nothing
    // else uses it, and the context may not even be running.
    net::post(shared.acceptor.get_executor(), [shared = shared_] {
      beast::error_code ignored;
      shared->acceptor.close(ignored);
      shared->retryTimer.cancel();
    });
  } else {
    beast::error_code ignored;
    shared.acceptor.close(ignored);
  }
  // No wake reaches a stream once this returns: the event log may go.
  for (const auto& connection : open) {
    connection->Unsubscribe();
    connection->Close();
  }
  // These references would keep the sessions alive, and the count waited for below falls only when
  // they are destroyed.
  open.clear();
  // Waits for jobs already running, which may be inside the API, so the API must still exist at
  // this point.
  shared.workers.Stop();
  if (!started_) return;
  // The connections end on their strands; a few seconds at most, in case
  // the context's threads no longer run.
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.gone.wait_for(guard, std::chrono::seconds(3), [&] { return shared.connections == 0; });
}

int HttpServer::OpenConnections() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  return shared_->connections;
}

}  // namespace zentrel::server
