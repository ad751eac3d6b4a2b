/*
 * Sends HTTP requests over Boost.Beast and blocks until the answer is in, by running a private
 * io_context for one asynchronous step at a time. The verb methods all go through Send to
 * Exchange, which keeps one connection in connection_ between calls and drops it after an error or
 * when the answer ends keep-alive. The streaming Get and HttpsSend open a connection of their own
 * and leave connection_ alone. RequestOf and ResponseOf translate between Beast's messages and the
 * plain types of the header. Network failures come back as an empty Result.
 */
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <strings.h>

namespace zentrel::server::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string Response::get_header_value(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

// Tells an absent header from one with an empty value, which get_header_value answers alike with
// "".
bool Response::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// Each step runs the context until it is done or its time-out passed: the
// time-outs of Beast's stream hold for asynchronous steps alone.
struct HttpClient::Connection {
  // Declared before the stream that refers to it, so it is built first and destroyed last.
  net::io_context context;
  beast::tcp_stream stream{context};
  // Lives as long as the stream: a read can take in bytes beyond the current message, and the next
  // read has to start with them.
  beast::flat_buffer buffer;

  template <class Start>
  beast::error_code Step(std::chrono::seconds timeout, Start start) {
    // Stays an error unless the completion handler runs and overwrites it, so a step that never
    // completed cannot pass for a success.
    beast::error_code result = net::error::would_block;
    // The deadline is set anew for each step, so the time-out bounds a single connect, write or
    // read and not the whole exchange.
    stream.expires_after(timeout);
    // The handler takes any further arguments because connect, write and read complete with
    // different ones after the error code.
    start([&result](beast::error_code error, auto&&...) { result = error; });
    // A context that ran out of work counts as stopped, and run() would return at once without
    // this restart.
    context.restart();
    context.run();
    return result;
  }
};

namespace {

// Copies status and headers only; callers add the body themselves. A header sent twice gives two
// entries, in the order received.
Response ResponseOf(const http::response_header<>& head) {
  Response response;
  // The number is read rather than Beast's enum, so a status the enum does not know keeps its
  // value.
  response.status = static_cast<int>(head.result_int());
  for (const auto& field : head) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return response;
}

}  // namespace

HttpClient::HttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

HttpClient::HttpClient(const std::string& url) : port_(80) {
  std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  const size_t colon = rest.rfind(':');
  host_ = rest.substr(0, colon);
  if (colon != std::string::npos) port_ = std::stoi(rest.substr(colon + 1));
}

// Defined here and not in the header because unique_ptr needs the complete Connection type to
// delete it.
HttpClient::~HttpClient() = default;

Result HttpClient::Get(const std::string& path, const Headers& headers) {
  return Send("GET", path, headers, "", "");
}
Result HttpClient::Head(const std::string& path, const Headers& headers) {
  return Send("HEAD", path, headers, "", "");
}
Result HttpClient::Delete(const std::string& path, const Headers& headers) {
  return Send("DELETE", path, headers, "", "");
}
Result HttpClient::Post(const std::string& path, const std::string& body,
                        const std::string& contentType) {
  return Send("POST", path, {}, body, contentType);
}
Result HttpClient::Post(const std::string& path, const Headers& headers, const std::string& body,
                        const std::string& contentType) {
  return Send("POST", path, headers, body, contentType);
}
Result HttpClient::Put(const std::string& path, const Headers& headers, const std::string& body,
                       const std::string& contentType) {
  return Send("PUT", path, headers, body, contentType);
}
Result HttpClient::Patch(const std::string& path, const Headers& headers, const std::string& body,
                         const std::string& contentType) {
  return Send("PATCH", path, headers, body, contentType);
}

Result HttpClient::Send(const std::string& method, const std::string& path, const Headers& headers,
                        const std::string& body, const std::string& contentType) {
  // A kept-alive connection the server has since closed fails at once: the
  // request is sent again once, on a new connection.
  return Exchange(method, path, headers, body, contentType, connection_ != nullptr);
}

namespace {

http::request<http::string_body> RequestOf(const std::string& method, const std::string& path,
                                           const std::string& host, const Headers& headers,
                                           const std::string& body,
                                           const std::string& contentType) {
  http::request<http::string_body> request;
  // Set as text, so a method Beast has no verb for can be sent as well.
  request.method_string(method);
  request.target(path);
  request.version(11);
  // As browsers send it: the port too, so that an Origin compares with it.
  request.set(http::field::host, host);
  // insert keeps repeated names as separate lines, whereas the set below replaces: a non-empty
  // contentType wins over a Content-Type among the headers.
  for (const auto& [name, value] : headers) request.insert(name, value);
  if (!contentType.empty()) request.set(http::field::content_type, contentType);
  request.body() = body;
  // prepare_payload measures the body, so it comes after the assignment above. An empty POST is
  // thus sent with "Content-Length: 0", while a GET without a body declares no length.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.prepare_payload();
  }
  return request;
}

}  // namespace

Result HttpClient::Exchange(const std::string& method, const std::string& path,
                            const Headers& headers, const std::string& body,
                            const std::string& contentType, bool retry) {
  if (!connection_) {
    connection_ = std::make_unique<Connection>();
    // No resolver is used, so host_ has to be a numeric address; make_address throws on a name.
    const tcp::endpoint endpoint(net::ip::make_address(host_), static_cast<uint16_t>(port_));
    if (connection_->Step(timeout_,
                          [&](auto done) { connection_->stream.async_connect(endpoint, done); })) {
      connection_.reset();
      return std::nullopt;
    }
  }
  Connection& connection = *connection_;
  auto request =
      RequestOf(method, path, host_ + ":" + std::to_string(port_), headers, body, contentType);
  beast::error_code error = connection.Step(
      timeout_, [&](auto done) { http::async_write(connection.stream, request, done); });
  http::response_parser<http::string_body> parser;
  // 64u << 20 is 67,108,864 bytes; a longer body ends the read with an error.
  parser.body_limit(64u << 20);
  // A HEAD answer may declare a length yet carries no body; without skip the read would wait for
  // those bytes until the time-out.
  if (method == "HEAD") parser.skip(true);
  if (!error) {
    error = connection.Step(timeout_, [&](auto done) {
      http::async_read(connection.stream, connection.buffer, parser, done);
    });
  }
  if (error) {
    connection_.reset();
    // The connection was dropped just above, so the repeated call opens a new one; passing false
    // limits a request to two attempts.
    if (retry) return Exchange(method, path, headers, body, contentType, false);
    return std::nullopt;
  }
  Response response = ResponseOf(parser.get().base());
  response.body = parser.get().body();
  if (!parser.get().keep_alive()) connection_.reset();
  return response;
}

Result HttpClient::Get(const std::string& path, const Headers& headers,
                       const std::function<bool(const Response&)>& onHead,
                       const std::function<bool(const char*, size_t)>& onData) {
  // A connection of its own: the stream ends it.
  Connection connection;
  // timeout_ bounds each step here too, so a stream may last far longer than it as long as pieces
  // keep coming.
  const tcp::endpoint endpoint(net::ip::make_address(host_), static_cast<uint16_t>(port_));
  if (connection.Step(timeout_,
                      [&](auto done) { connection.stream.async_connect(endpoint, done); })) {
    return std::nullopt;
  }
  auto request = RequestOf("GET", path, host_ + ":" + std::to_string(port_), headers, "", "");
  if (connection.Step(timeout_,
                      [&](auto done) { http::async_write(connection.stream, request, done); })) {
    return std::nullopt;
  }
  // buffer_body writes into memory lent by the caller, so the body is never gathered whole; the
  // limit is lifted because a stream has no expected size.
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  if (connection.Step(timeout_, [&](auto done) {
        http::async_read_header(connection.stream, connection.buffer, parser, done);
      })) {
    return std::nullopt;
  }
  Response head = ResponseOf(parser.get().base());
  // Returning here destroys the local connection, which closes it with the body unread.
  if (onHead && !onHead(head)) return head;
  char piece[4096];
  while (!parser.is_done()) {
    // The parser moves data and lowers size as it fills the piece, so both are set again before
    // every read.
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    beast::error_code error = connection.Step(timeout_, [&](auto done) {
      http::async_read_some(connection.stream, connection.buffer, parser, done);
    });
    // need_buffer only says that the piece is full; the loop goes on with an emptied one.
    if (error == http::error::need_buffer) error = {};
    // size now holds the room left over: with 3996 of 4096 left, 100 bytes arrived. Zero is
    // possible, and onData is then not called.
    const size_t got = sizeof piece - parser.get().body().size;
    if (got > 0 && !onData(piece, got)) break;
    // Checked after onData, so bytes that came along with the error are still handed over. The
    // head is returned even when the body broke off.
    if (error) break;
  }
  return head;
}

Result HttpClient::Get(const std::string& path, const Headers& headers,
                       const std::function<bool(const char*, size_t)>& onData) {
  // The null onHead is skipped by the overload above, so the body is read whatever the status is.
  return Get(path, headers, nullptr, onData);
}

Result HttpsSend(const std::string& host, int port, const std::string& method,
                 const std::string& path, const Headers& headers, const std::string& body,
                 const std::string& contentType, std::chrono::seconds timeout) {
  net::io_context context;
  net::ssl::context tls(net::ssl::context::tls_client);
  tls.set_verify_mode(net::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(context, tls);
  beast::flat_buffer buffer;
  auto step = [&](auto start) {
    beast::error_code result = net::error::would_block;
    // The time-out belongs to the TCP stream beneath the TLS layer, and so covers the handshake
    // and the encrypted reads and writes as well.
    beast::get_lowest_layer(stream).expires_after(timeout);
    start([&result](beast::error_code error, auto&&...) { result = error; });
    context.restart();
    context.run();
    return result;
  };
  const tcp::endpoint endpoint(net::ip::make_address(host), static_cast<uint16_t>(port));
  auto request =
      RequestOf(method, path, host + ":" + std::to_string(port), headers, body, contentType);
  http::response<http::string_body> response;
  // The order is fixed: connect, handshake, write, read. || stops at the first step that returns
  // an error, so no later step runs on a failed connection.
  if (step([&](auto done) { beast::get_lowest_layer(stream).async_connect(endpoint, done); }) ||
      step([&](auto done) { stream.async_handshake(net::ssl::stream_base::client, done); }) ||
      step([&](auto done) { http::async_write(stream, request, done); }) ||
      step([&](auto done) { http::async_read(stream, buffer, response, done); })) {
    return std::nullopt;
  }
  Response answer = ResponseOf(response.base());
  answer.body = response.body();
  return answer;
}

}  // namespace zentrel::server::test
