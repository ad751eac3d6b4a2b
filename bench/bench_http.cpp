/*
 * Makes Beast's asynchronous operations behave like blocking calls with a deadline: each call
 * starts its operations, then runs its own io_context in the calling thread until they have ended.
 * That is why the handlers may capture locals by reference. The single-connection classes do this
 * step by step, while the held ones start many connections first and let a single run carry them
 * all.
 */
#include "bench_http.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace zentrel::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = beast::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Far above the device list of 1000 devices (about 600 kB), and a bound on
// what a stream may send before the bench stops reading it.
constexpr uint64_t kBodyLimit = 64ull << 20;

tcp::endpoint Loopback(uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// The 11 is Beast's way of writing HTTP/1.1.
http::request<http::empty_body> MakeGet(const std::string& target, const std::string& token) {
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::user_agent, "zentrel-bench");
  if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
  request.keep_alive(true);
  return request;
}

// Runs the operations started on `io` to their end (each bounded by its
// stream's expiry).
void RunAll(asio::io_context& io) {
  // An io_context that has run out of work counts as stopped, and run() would return at once
  // without this.
  io.restart();
  io.run();
}

void SetNoDelay(beast::tcp_stream& stream) {
  ErrorCode ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
}

}  // namespace

HttpClient::HttpClient(uint16_t port) : stream_(io_), port_(port) {}

bool HttpClient::Connect(Millis timeout) {
  Close();
  ErrorCode result;
  stream_.expires_after(timeout);
  stream_.async_connect(Loopback(port_), [&](ErrorCode error) { result = error; });
  RunAll(io_);
  if (result) {
    Close();
    return false;
  }
  SetNoDelay(stream_);
  // Bytes left over from the former connection would otherwise be parsed as the start of the next
  // answer.
  buffer_.clear();
  open_ = true;
  ++connects_;
  return true;
}

void HttpClient::Close() {
  if (stream_.socket().is_open()) {
    ErrorCode ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }
  open_ = false;
}

// Sends the request and reads the whole answer, connecting first when no connection is open. The
// one deadline covers both attempts and any connecting, so a second attempt gets only the time
// that is left.
int HttpClient::Get(const std::string& target, const std::string& token, Millis timeout,
                    std::string* body) {
  const auto deadline = Clock::now() + timeout;
  const auto request = MakeGet(target, token);
  // A kept-alive connection the server closed while it idled fails at once:
  // the request goes once more on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only a failure on a connection from an earlier request earns a second attempt. Close() then
    // clears open_, so that attempt counts as new and its failure returns 0.
    const bool reused = open_;
    if (!open_ && !Connect(std::chrono::duration_cast<Millis>(deadline - Clock::now()))) return 0;
    ErrorCode result;
    stream_.expires_at(deadline);
    http::async_write(stream_, request, [&](ErrorCode error, size_t) { result = error; });
    RunAll(io_);
    // A parser takes in one message only, so each attempt has its own.
    http::response_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    if (!result) {
      http::async_read(stream_, buffer_, parser, [&](ErrorCode error, size_t) { result = error; });
      RunAll(io_);
    }
    if (result) {
      Close();
      // After a time-out the shared deadline has passed, and another attempt would have no time.
      if (reused && result != beast::error::timeout) continue;
      return 0;
    }
    const int status = static_cast<int>(parser.get().result_int());
    if (!parser.get().keep_alive()) Close();
    // release() moves the message out of the parser, so the status and keep-alive are read before
    // it.
    if (body != nullptr) *body = parser.release().body();
    return status;
  }
  return 0;
}

// Holds all that one connection's chain of operations works on. The handlers keep a plain pointer
// to it, so slots are allocated singly: their addresses stay put while slots_ grows.
struct HeldStreams::Slot {
  explicit Slot(asio::io_context& io) : stream(io) {}
  enum class State { Waiting, Held, Refused, Failed };
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  http::response_parser<http::buffer_body> parser;
  State state = State::Waiting;
};

HeldStreams::HeldStreams() = default;
HeldStreams::~HeldStreams() { Close(); }

// Each slot connects, writes its request and reads the answer's head, each handler starting the
// next step. Nothing moves until RunAll, which carries all the chains side by side; the outcomes
// are counted after it.
void HeldStreams::Open(uint16_t port, const std::string& target, const std::string& token,
                       int count, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (int i = 0; i < count; ++i) {
    slots_.push_back(std::make_unique<Slot>(io_));
    Slot* slot = slots_.back().get();
    slot->request = MakeGet(target, token);
    // Set once for the whole chain, so a slow connect leaves less time for the head.
    slot->stream.expires_at(deadline);
    slot->stream.async_connect(Loopback(port), [slot](ErrorCode error) {
      if (error) {
        slot->state = Slot::State::Failed;
        return;
      }
      http::async_write(slot->stream, slot->request, [slot](ErrorCode error, size_t) {
        if (error) {
          slot->state = Slot::State::Failed;
          return;
        }
        http::async_read_header(slot->stream, slot->buffer, slot->parser,
                                [slot](ErrorCode error, size_t) {
                                  if (error) {
                                    slot->state = Slot::State::Failed;
                                  } else if (slot->parser.get().result_int() == 200) {
                                    slot->state = Slot::State::Held;
                                    // The deadline was for the head; a held stream has none.
                                    slot->stream.expires_never();
                                  } else {
                                    // Closed at once, so that a kept-alive refusal
                                    // holds nothing of the server's meanwhile.
                                    slot->state = Slot::State::Refused;
                                    ErrorCode ignored;
                                    slot->stream.socket().close(ignored);
                                  }
                                });
      });
    });
  }
  RunAll(io_);
  for (auto& slot : slots_) {
    if (slot->state == Slot::State::Held) {
      ++held_;
      continue;
    }
    // Waiting and Failed both count as unanswered. Of 100 first streams, 80 answered 200, 15
    // answered 503 and 5 timed out give 80 held, 15 refused and 5 unanswered.
    ++(slot->state == Slot::State::Refused ? refused_ : unanswered_);
    ErrorCode ignored;
    slot->stream.socket().close(ignored);
  }
}

// The counts are left as they are and can still be read after the streams are gone.
void HeldStreams::Close() {
  for (auto& slot : slots_) {
    ErrorCode ignored;
    slot->stream.socket().close(ignored);
  }
  slots_.clear();
}

// The tcp_streams serve only to put a deadline on connecting. Sockets that connected are released
// from them and kept; the others close when `streams` goes out of scope, so sockets_ can end up
// shorter than count.
void HeldSockets::Open(uint16_t port, int count, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  std::vector<char> made(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    streams.push_back(std::make_unique<beast::tcp_stream>(io_));
    streams.back()->expires_at(deadline);
    streams.back()->async_connect(
        Loopback(port), [&made, i](ErrorCode error) { made[static_cast<size_t>(i)] = !error; });
  }
  RunAll(io_);
  for (int i = 0; i < count; ++i) {
    if (!made[static_cast<size_t>(i)]) continue;
    sockets_.push_back(
        std::make_unique<tcp::socket>(streams[static_cast<size_t>(i)]->release_socket()));
  }
}

int HeldSockets::Quiet() const {
  int quiet = 0;
  for (const auto& socket : sockets_) {
    if (!socket->is_open()) continue;
    pollfd waiting{socket->native_handle(), POLLIN, 0};
    // With no waiting time, poll gives 0 only when nothing is pending. Data, the server's close
    // and a socket error all make it nonzero, so such a connection is not quiet.
    if (poll(&waiting, 1, 0) == 0) ++quiet;
  }
  return quiet;
}

// MSG_NOSIGNAL turns a send on a broken connection into an error; without it SIGPIPE could end the
// bench.
int HeldSockets::SendToEach(char byte) {
  int open = 0;
  for (auto& socket : sockets_) {
    if (!socket->is_open()) continue;
    // One byte never fills a socket's buffer: a failure is the server's close.
    if (send(socket->native_handle(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
      ++open;
    } else {
      ErrorCode ignored;
      // The closed socket stays in sockets_: Connected() goes on counting it, while Quiet() and
      // later sends pass over it.
      socket->close(ignored);
    }
  }
  return open;
}

void HeldSockets::Close() {
  for (auto& socket : sockets_) {
    ErrorCode ignored;
    socket->close(ignored);
  }
  sockets_.clear();
}

StreamReader::StreamReader() : stream_(io_) {}

// Each step runs only if the one before succeeded. The parser stops after the head and is kept as
// a member, because WaitFor goes on with the body from there.
int StreamReader::Open(uint16_t port, const std::string& target, const std::string& token,
                       Millis timeout) {
  const auto request = MakeGet(target, token);
  parser_ = std::make_unique<http::response_parser<http::buffer_body>>();
  parser_->body_limit(kBodyLimit);
  ErrorCode result;
  stream_.expires_after(timeout);
  stream_.async_connect(Loopback(port), [&](ErrorCode error) { result = error; });
  RunAll(io_);
  if (!result) {
    http::async_write(stream_, request, [&](ErrorCode error, size_t) { result = error; });
    RunAll(io_);
  }
  if (!result) {
    http::async_read_header(stream_, buffer_, *parser_,
                            [&](ErrorCode error, size_t) { result = error; });
    RunAll(io_);
  }
  if (result) return 0;
  return static_cast<int>(parser_->get().result_int());
}

// Text is kept between calls, and whatever follows the matching event stays for the next one. With
// "a", "b" and an unfinished "c" received, waiting for "b" drops "a", takes "b" and leaves "c".
bool StreamReader::WaitFor(const std::vector<std::string>& needles, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    // Whole events only (they end with a blank line); the text of those
    // that hold not every needle is dropped.
    for (size_t end = text_.find("\n\n"); end != std::string::npos; end = text_.find("\n\n")) {
      const std::string event = text_.substr(0, end);
      text_.erase(0, end + 2);
      // With no needles, the first whole event matches.
      bool all = true;
      for (const std::string& needle : needles)
        all = all && event.find(needle) != std::string::npos;
      if (all) return true;
    }
    // Tested after the search, so an event already received is found even when the time is up.
    if (!parser_ || parser_->is_done() || Clock::now() >= deadline) return false;
    // Beast moves both fields on as it fills the chunk, so they are set anew before each read.
    parser_->get().body().data = chunk;
    parser_->get().body().size = sizeof chunk;
    ErrorCode result;
    stream_.expires_at(deadline);
    http::async_read_some(stream_, buffer_, *parser_,
                          [&](ErrorCode error, size_t) { result = error; });
    RunAll(io_);
    // need_buffer only says that the chunk is full; its bytes are used like any others.
    if (result && result != http::error::need_buffer) return false;
    // size now holds the room left: 4000 left of 4096 means 96 bytes came.
    const size_t got = sizeof chunk - parser_->get().body().size;
    for (size_t i = 0; i < got; ++i) {
      // Without carriage returns, a blank line is "\n\n" whichever line ending the server uses.
      if (chunk[i] != '\r') text_.push_back(chunk[i]);
    }
  }
}

std::string RequestBytes(const std::string& target) {
  std::ostringstream bytes;
  bytes << MakeGet(target, "");
  return bytes.str();
}

}  // namespace zentrel::bench
