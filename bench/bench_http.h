// The benchmarks' HTTP clients, on Boost.Beast, to 127.0.0.1 only: a
// kept-alive client for request loops, event streams opened and held by
// the hundred, and one stream read as it comes.  Every call is bounded in
// time: each runs Beast's operations to completion on an io_context of its
// own under a deadline, since Beast's blocking calls have no time-out.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrel::bench {

using Millis = std::chrono::milliseconds;

// One connection to 127.0.0.1:port, kept alive between requests and made
// again when the server closes it.  Used by one thread at a time.
class HttpClient {
 public:
  explicit HttpClient(uint16_t port);
  // A GET with the bearer token (none when empty): the answer's status, or
  // 0 when none came within the time (the connection is then dropped).
  // `body` (when given) receives the answer's body.
  int Get(const std::string& target, const std::string& token, Millis timeout,
          std::string* body = nullptr);
  // Connections made so far.
  int Connects() const { return connects_; }

 private:
  bool Connect(Millis timeout);
  void Close();

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  uint16_t port_;
  bool open_ = false;
  int connects_ = 0;
};

// Long answers (event streams) asked for on `count` connections at once and
// held open: those answered 200 stay open until Close, unread.
class HeldStreams {
 public:
  HeldStreams();
  ~HeldStreams();
  HeldStreams(const HeldStreams&) = delete;
  HeldStreams& operator=(const HeldStreams&) = delete;

  // Returns once every connection has its answer's head or the time is up.
  void Open(uint16_t port, const std::string& target, const std::string& token, int count,
            Millis timeout);
  int Held() const { return held_; }
  int Refused() const { return refused_; }        // answered, not 200
  int Unanswered() const { return unanswered_; }  // no head within the time
  void Close();

 private:
  struct Slot;
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<Slot>> slots_;
  int held_ = 0;
  int refused_ = 0;
  int unanswered_ = 0;
};

// Plain TCP connections made at once and held without a byte sent (idle
// clients of a line protocol).
class HeldSockets {
 public:
  // Returns once every connection is made or the time is up.
  void Open(uint16_t port, int count, Millis timeout);
  // Connections still open with nothing from the server waiting to be
  // read: a refusal is a line and a close, so these are the ones held.
  int Quiet() const;
  int Connected() const { return static_cast<int>(sockets_.size()); }
  // Sends the byte on every connection still open; those the server closed
  // are closed here too.  The connections still open.
  int SendToEach(char byte);
  void Close();

 private:
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets_;
};

// One event stream, read as it comes.
class StreamReader {
 public:
  StreamReader();
  // The status of the answer's head, or 0 when none came within the time.
  int Open(uint16_t port, const std::string& target, const std::string& token, Millis timeout);
  // Reads until the text received since the last call that found something
  // holds every one of `needles`, in one event (the events are separated by
  // a blank line); true when it did within the time.
  bool WaitFor(const std::vector<std::string>& needles, Millis timeout);

 private:
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::unique_ptr<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser_;
  std::string text_;
};

// A request's bytes as a client would send them, written by Beast (for a
// client that sends them slowly).
std::string RequestBytes(const std::string& target);

}  // namespace zentrel::bench
