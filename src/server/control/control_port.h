// The control port: a TCP listener for room control processors, speaking
// the line protocol of control_session.h.  Such ports have no login as a
// rule, so it listens on loopback unless told otherwise, can be limited to
// the peers of some networks, and can ask for a password first.
//
// Its connections live on the server's io_context and hold no thread while
// they wait: lines are read and answers written asynchronously, each
// connection's work runs in order on a strand of its own.  A command that
// reaches devices (a route, a reboot, a preset's recall) runs on one of a
// few command threads the port owns, so that a silent device never holds
// the io_context's threads; the connection answers it before it takes its
// next line.  Listening for notifications costs no thread either: the
// backend wakes the port after each event.
//
// What a peer can hold is bounded: the connections at once; those of one
// address that have not logged in yet (or, with no password, sent a first
// command), which are also closed after a short while; a line's length; the
// answers queued for a peer that does not read; and password guesses,
// checked one at a time per address with a growing wait, whichever of its
// connections they come on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/control/control_session.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace zentrel::server {

// An IPv4 network, as "10.0.0.0/8" or one address.
struct ControlNetwork {
  uint32_t address = 0;  // host order
  int prefix = 32;
};

// "A.B.C.D[/N][,...]"; false with the error's words.
bool ParseControlNetworks(const std::string& text, std::vector<ControlNetwork>* networks,
                          std::string* error);
bool NetworkHas(const ControlNetwork& network, uint32_t address);

// The wait before an address's next password guess is checked: the first
// after a guess, doubled with each wrong one in a row, up to the longest.
inline constexpr std::chrono::milliseconds kFirstGuessWait{1000};
inline constexpr std::chrono::milliseconds kLongestGuessWait{30000};
// Addresses whose guesses are remembered at once; the one heard from least
// recently goes first when full.
inline constexpr size_t kMaxGuessAddresses = 4096;

struct ControlPortSettings {
  std::string address = "127.0.0.1";
  uint16_t port = 2323;  // 0: any free port (tests)
  int maxConnections = 16;
  // Connections of one address that have not logged in (with a password)
  // or sent a first command (without); one more closes the oldest of them.
  int maxWaitingPerAddress = 4;
  // How long a connection may take to log in or to send its first command.
  std::chrono::milliseconds firstCommandWithin{std::chrono::seconds(10)};
  std::chrono::milliseconds idle{std::chrono::minutes(10)};
  // Answers and events queued for a peer; one that lets more pile up, by not
  // reading, is dropped.
  size_t outputLimit = size_t{1} << 20;
  // Commands that reach devices running at once (across all connections).
  int commandThreads = 4;
  std::vector<ControlNetwork> allow;  // empty: every peer
  std::string password;               // empty: no login
};

// Password guesses per address, across all the connections of the address.
// Each guess takes a turn: the next is not checked before the wait after
// the last has passed, and a wrong one is not answered before the address's
// next turn, so neither more connections nor not waiting for the answers
// speed guessing up.  A right password clears the address.
class LoginGuesses {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginGuesses(std::chrono::milliseconds firstWait = kFirstGuessWait,
                        std::chrono::milliseconds longestWait = kLongestGuessWait,
                        size_t maxAddresses = kMaxGuessAddresses);

  // When the guess `address` sends now may be checked; that turn is its.
  Clock::time_point Take(uint32_t address, Clock::time_point now);
  // The guess checked now was wrong: when it may be answered.
  Clock::time_point Wrong(uint32_t address, Clock::time_point now);
  void Right(uint32_t address);
  size_t Remembered();

 private:
  struct Record {
    int wrong = 0;            // wrong guesses in a row
    Clock::time_point next;   // the next turn
    Clock::time_point heard;  // the last guess
  };
  Clock::duration Wait(int wrong) const;
  Record& RecordOf(uint32_t address, Clock::time_point now);

  std::chrono::milliseconds firstWait_;
  std::chrono::milliseconds longestWait_;
  size_t maxAddresses_;
  std::mutex lock_;
  std::unordered_map<uint32_t, Record> records_;
};

class ControlPortCore;

class ControlPort {
 public:
  // The port's connections run on `context` (the server's IoThreads).
  ControlPort(ControlBackend* backend, boost::asio::io_context& context,
              ControlPortSettings settings);
  ~ControlPort();
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;

  // Binds and listens, before any thread of the server runs; false with the
  // error's words ("cannot listen on 127.0.0.1:2323: address already in
  // use").
  bool Listen(std::string* error);
  // Starts the command threads and accepting on the io_context.
  void Start();
  // Stops accepting, closes every connection, joins the command threads
  // (the link must be closed first, so that none waits on a device); the
  // backend is not called once it returns.
  void Stop();
  uint16_t Port() const;
  // Connections not yet closed (those being closed included).
  size_t OpenConnections() const;

 private:
  std::shared_ptr<ControlPortCore> core_;
};

// The password of a --control-password-file: its first line, without the
// line's end and surrounding blanks.  False with words naming the file.
bool ReadControlPassword(const std::string& path, std::string* password, std::string* error);

}  // namespace zentrel::server
