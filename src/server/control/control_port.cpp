#include "server/control/control_port.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include <sodium.h>

#include "server/control/control_line.h"

namespace zentrel::server {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace {

// A write the peer takes nothing of for this long ends the connection, so
// that one which stopped reading with little queued is not kept for ever.
constexpr std::chrono::seconds kWriteStall{60};
// Wrong passwords one connection may send before it is closed.
constexpr int kWrongPasswordsAllowed = 5;
// After a failed accept (out of descriptors, as a rule): try again soon
// rather than at once, which would spin.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// How long Stop waits for the connections' own closing on the io_context.
constexpr std::chrono::seconds kStopWait{3};
// Batches of events (of a hundred) a connection takes in one handler.
constexpr int kEventBatches = 20;
// A guess record unheard for this long starts afresh.
constexpr std::chrono::minutes kForgetGuesses{10};

bool ParseAddress(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

template <typename Socket>
void CloseOnExec(Socket& socket) {
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

bool ParseControlNetworks(const std::string& text, std::vector<ControlNetwork>* networks,
                          std::string* error) {
  networks->clear();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    ControlNetwork network;
    const size_t slash = item.find('/');
    const std::string address = item.substr(0, slash);
    bool ok = ParseAddress(address, &network.address);
    if (ok && slash != std::string::npos) {
      const std::string bits = item.substr(slash + 1);
      ok = !bits.empty() && bits.size() <= 2 &&
           bits.find_first_not_of("0123456789") == std::string::npos;
      if (ok) network.prefix = std::stoi(bits);
      ok = ok && network.prefix <= 32;
    }
    if (!ok) {
      *error = "'" + item + "' is no IPv4 network (A.B.C.D or A.B.C.D/N)";
      return false;
    }
    networks->push_back(network);
  }
  return true;
}

bool NetworkHas(const ControlNetwork& network, uint32_t address) {
  const uint32_t mask = network.prefix == 0 ? 0 : ~uint32_t{0} << (32 - network.prefix);
  return (address & mask) == (network.address & mask);
}

bool ReadControlPassword(const std::string& path, std::string* password, std::string* error) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    *error = "cannot read the control password from " + path;
    return false;
  }
  const size_t first = line.find_first_not_of(" \t\r");
  const size_t last = line.find_last_not_of(" \t\r");
  *password = first == std::string::npos ? "" : line.substr(first, last - first + 1);
  if (password->empty()) {
    *error = "the control password file " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

// ---- password guesses ----------------------------------------------------

LoginGuesses::LoginGuesses(std::chrono::milliseconds firstWait,
                           std::chrono::milliseconds longestWait, size_t maxAddresses)
    : firstWait_(firstWait),
      longestWait_(longestWait),
      maxAddresses_(std::max<size_t>(maxAddresses, 1)) {}

Clock::duration LoginGuesses::Wait(int wrong) const {
  Clock::duration wait = firstWait_;
  for (int i = 0; i < wrong && wait < longestWait_; ++i) wait *= 2;
  return std::min<Clock::duration>(wait, longestWait_);
}

LoginGuesses::Record& LoginGuesses::RecordOf(uint32_t address, Clock::time_point now) {
  auto found = records_.find(address);
  if (found != records_.end()) {
    if (now - found->second.heard > kForgetGuesses) found->second = Record{0, now, now};
    return found->second;
  }
  if (records_.size() >= maxAddresses_) {
    const auto oldest = std::min_element(
        records_.begin(), records_.end(),
        [](const auto& a, const auto& b) { return a.second.heard < b.second.heard; });
    records_.erase(oldest);
  }
  return records_.emplace(address, Record{0, now, now}).first->second;
}

Clock::time_point LoginGuesses::Take(uint32_t address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  Record& record = RecordOf(address, now);
  const Clock::time_point turn = std::max(now, record.next);
  record.next = turn + Wait(record.wrong);
  record.heard = now;
  return turn;
}

Clock::time_point LoginGuesses::Wrong(uint32_t address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  Record& record = RecordOf(address, now);
  ++record.wrong;
  record.next = std::max(record.next, now + Wait(record.wrong));
  record.heard = now;
  return record.next;
}

void LoginGuesses::Right(uint32_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.erase(address);
}

size_t LoginGuesses::Remembered() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.size();
}

// ---- the command threads -------------------------------------------------

namespace {

// A few threads for the commands that reach devices.  Each connection has
// at most one command here at a time, so the queue is bounded by the
// connections; a task left when the port stops is dropped.
class CommandThreads {
 public:
  explicit CommandThreads(size_t capacity) : capacity_(capacity) {}
  ~CommandThreads() { Stop(); }
  CommandThreads(const CommandThreads&) = delete;
  CommandThreads& operator=(const CommandThreads&) = delete;

  void Start(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
    for (int i = 0; i < std::max(count, 1); ++i) threads_.emplace_back([this] { Run(); });
  }

  // False when stopping or full.
  bool Submit(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_ || threads_.empty() || tasks_.size() >= capacity_) return false;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
  }

  void Stop() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      dropped.swap(tasks_);
      threads.swap(threads_);
    }
    ready_.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();        // answers its connection itself, failure included
      } catch (...) {  // NOLINT(bugprone-empty-catch): the thread goes on with the next
      }
    }
  }

  size_t capacity_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

class ControlConnection;

}  // namespace

// ---- the port ------------------------------------------------------------

// What the port and its connections share; held by every handler of theirs,
// so that a handler that runs after the port was destroyed finds it still.
class ControlPortCore : public std::enable_shared_from_this<ControlPortCore> {
 public:
  ControlPortCore(ControlBackend* backend, asio::io_context& context, ControlPortSettings settings)
      : backend_(backend),
        context_(context),
        settings_(std::move(settings)),
        commands_(static_cast<size_t>(std::max(settings_.maxConnections, 1)) * 2),
        acceptor_(context),
        acceptRetry_(context) {}

  bool Listen(std::string* error);
  void Start();
  void Stop();
  uint16_t Port() const { return port_.load(); }
  size_t OpenConnections() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
  }

  // For the connections.
  const ControlPortSettings& Settings() const { return settings_; }
  LoginGuesses& Guesses() { return guesses_; }
  ControlBackend* Backend() const { return backend_; }
  bool PasswordMatches(const std::string& given) const;
  bool RunCommand(std::function<void()> task) { return commands_.Submit(std::move(task)); }
  // Runs `use` with the backend unless the port stopped (false then); Stop
  // returns only once no such call runs.
  bool WithBackend(const std::function<void(ControlBackend*)>& use);
  // The connection logged in, or sent its first command.
  void Settled(uint64_t id);
  void Gone(uint64_t id);

 private:
  struct Entry {
    uint64_t id = 0;
    std::shared_ptr<ControlConnection> connection;
    uint32_t peer = 0;
    bool waiting = true;   // not logged in, or no command yet
    bool leaving = false;  // being closed to make room
  };

  void AcceptLocked();
  void Accepted(const ErrorCode& error, Tcp::socket socket);
  void Refuse(Tcp::socket socket) const;
  void Wake();
  void WakeListeners();

  ControlBackend* backend_;
  asio::io_context& context_;
  const ControlPortSettings settings_;
  LoginGuesses guesses_;
  CommandThreads commands_;
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> wakePosted_{false};

  std::mutex lock_;  // everything below
  std::condition_variable changed_;
  Tcp::acceptor acceptor_;
  asio::steady_timer acceptRetry_;
  std::vector<Entry> entries_;  // in the order accepted
  uint64_t nextId_ = 1;
  bool started_ = false;
  bool stopped_ = false;
  int users_ = 0;  // calls of the backend under way
  bool subscribed_ = false;
  uint64_t subscription_ = 0;
};

namespace {

// One peer.  Every member is used on the connection's strand only, but for
// the session while a command of it runs on a command thread (the strand
// then touches nothing of the session and takes no line).
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  ControlConnection(std::shared_ptr<ControlPortCore> core, Tcp::socket socket, uint64_t id,
                    uint32_t peer)
      : core_(std::move(core)),
        socket_(std::move(socket)),
        executor_(socket_.get_executor()),
        deadline_(executor_),
        loginWait_(executor_),
        id_(id),
        peer_(peer),
        session_(core_->Backend(), PasswordCheck(core_.get())) {}

  // Thread-safe: a copy made when the connection was.
  const asio::any_io_executor& Executor() const { return executor_; }
  bool Notifying() const { return notifying_.load(); }

  // The rest runs on the strand (posted there by the port).
  void Begin() {
    accepted_ = lastHeard_ = Clock::now();
    Next();
  }

  // Says why, then closes once the line is written.
  void CloseWith(const std::string& line) {
    if (closed_ || closing_) return;
    Queue({line});
    EndAfterWrites();
  }

  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    notifying_ = false;
    ErrorCode ignored;
    socket_.shutdown(Tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Their handlers hold the connection: let them go now.
    deadline_.cancel();
    loginWait_.cancel();
    core_->Gone(id_);
  }

  // The events since the last, between answers.  All of them are queued: a
  // listener that does not read passes the output bound and is dropped.
  void TakeEvents() {
    for (int batch = 0; batch < kEventBatches; ++batch) {
      if (closed_ || closing_ || busy_ || !notifying_) return;
      std::vector<std::string> lines;
      bool failed = false;
      const bool ran = Use([&] {
        try {
          lines = session_.PendingEvents();
        } catch (...) {
          failed = true;  // tried again with the next event
        }
      });
      if (!ran || failed || lines.empty()) return;
      Queue(lines);
    }
    // More than a turn's worth: the rest after the other handlers waiting.
    asio::post(executor_, [self = shared_from_this()] { self->TakeEvents(); });
  }

 private:
  static std::function<bool(const std::string&)> PasswordCheck(ControlPortCore* core) {
    if (core->Settings().password.empty()) return nullptr;
    return [core](const std::string& given) { return core->PasswordMatches(given); };
  }

  // Calls the session (and so the backend) unless the port stopped (false
  // then).  A failure inside is answered, never thrown at the io_context.
  bool Use(const std::function<void()>& call) {
    const bool ran = core_->WithBackend([&](ControlBackend*) { call(); });
    notifying_ = session_.Notifying();
    return ran;
  }

  std::vector<std::string> Answer(const std::string& line) {
    std::vector<std::string> lines;
    Use([&] {
      try {
        lines = session_.Handle(line);
      } catch (...) {
        lines = {"ERROR the server could not answer this command"};
      }
    });
    return lines;
  }

  void Read() {
    if (reading_ || closing_ || closed_ || busy_ || !lines_.empty()) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const ErrorCode& error, size_t size) {
                              self->Received(error, size);
                            });
  }

  void Received(const ErrorCode& error, size_t size) {
    reading_ = false;
    if (closed_) return;
    if (error) {
      // A peer that closed its side gets what is queued for it first.
      if (error == asio::error::eof) {
        EndAfterWrites();
      } else {
        CloseNow();
      }
      return;
    }
    lastHeard_ = Clock::now();
    std::vector<ControlLineSplitter::Line> cut;
    splitter_.Add(std::string_view(buffer_.data(), size), &cut);
    for (ControlLineSplitter::Line& line : cut) lines_.push_back(std::move(line));
    Next();
  }

  // Answers the lines read, one command at a time, then reads on.
  void Next() {
    while (!busy_ && !closing_ && !closed_ && !lines_.empty()) {
      const ControlLineSplitter::Line line = std::move(lines_.front());
      lines_.pop_front();
      Run(line);
    }
    if (!busy_ && !closing_ && !closed_) {
      TakeEvents();
      Read();
    }
    Arm();
  }

  void Run(const ControlLineSplitter::Line& line) {
    if (line.tooLong) {
      Queue({ControlSession::TooLongAnswer()});
      return;
    }
    if (waiting_ && core_->Settings().password.empty() && !Blank(line.text)) Settle();
    switch (session_.WorkOf(line.text)) {
      case ControlWork::Here:
        Finish(Answer(line.text));
        return;
      case ControlWork::Devices:
        busy_ = true;
        if (!core_->RunCommand(
                [self = shared_from_this(), text = line.text] { self->RunOffTheLoop(text); })) {
          busy_ = false;
          Finish({"ERROR the server is busy; try again"});
        }
        return;
      case ControlWork::Login:
        busy_ = true;
        After(core_->Guesses().Take(peer_, Clock::now()),
              [self = shared_from_this(), text = line.text] { self->CheckLogin(text); });
        return;
    }
  }

  // On a command thread: the strand takes nothing of the session meanwhile.
  void RunOffTheLoop(const std::string& text) {
    std::vector<std::string> lines = Answer(text);
    asio::post(executor_, [self = shared_from_this(), lines = std::move(lines)] {
      self->busy_ = false;
      if (self->closed_) return;
      self->lastHeard_ = Clock::now();
      self->Finish(lines);
      self->Next();
    });
  }

  // At the address's turn: the guess is checked, and a wrong one answered
  // only at the turn after.
  void CheckLogin(const std::string& text) {
    std::vector<std::string> lines = Answer(text);
    if (session_.LoginFailed()) {
      ++wrongPasswords_;
      After(core_->Guesses().Wrong(peer_, Clock::now()),
            [self = shared_from_this(), lines = std::move(lines)] {
              self->busy_ = false;
              self->Finish(lines);
              if (self->wrongPasswords_ >= kWrongPasswordsAllowed) self->EndAfterWrites();
              self->Next();
            });
      return;
    }
    if (session_.LoggedIn()) {
      core_->Guesses().Right(peer_);
      Settle();
    }
    busy_ = false;
    Finish(lines);
    Next();
  }

  void After(Clock::time_point when, std::function<void()> then) {
    loginWait_.expires_at(when);
    loginWait_.async_wait(
        [self = shared_from_this(), then = std::move(then)](const ErrorCode& error) {
          if (error || self->closed_) return;
          then();
        });
  }

  void Settle() {
    waiting_ = false;
    core_->Settled(id_);
  }

  void Finish(const std::vector<std::string>& lines) {
    Queue(lines);
    if (session_.Ended()) EndAfterWrites();
  }

  void Queue(const std::vector<std::string>& lines) {
    if (closed_ || lines.empty()) return;
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    if (outBytes_ + bytes.size() > core_->Settings().outputLimit) {
      CloseNow();  // it does not read what it asked for
      return;
    }
    outBytes_ += bytes.size();
    out_.push_back(std::move(bytes));
    if (!writing_) Write();
  }

  void Write() {
    writing_ = true;
    writeSince_ = Clock::now();
    Arm();
    asio::async_write(
        socket_, asio::buffer(out_.front()),
        [self = shared_from_this()](const ErrorCode& error, size_t) { self->Written(error); });
  }

  void Written(const ErrorCode& error) {
    writing_ = false;
    if (closed_) return;
    if (error) {
      CloseNow();
      return;
    }
    outBytes_ -= out_.front().size();
    out_.pop_front();
    if (!out_.empty()) {
      Write();
      return;
    }
    if (closing_) {
      CloseNow();
      return;
    }
    Arm();
  }

  void EndAfterWrites() {
    if (closed_) return;
    closing_ = true;
    lines_.clear();
    if (!writing_) {
      CloseNow();
    } else {
      Arm();
    }
  }

  // The timer at the nearest of: the first command's (or login's) time,
  // the idle time (not while a command runs or events are listened for),
  // a write that does not end.
  void Arm() {
    if (closed_) return;
    const ControlPortSettings& settings = core_->Settings();
    Clock::time_point due = Clock::time_point::max();
    if (waiting_ && !closing_) due = accepted_ + settings.firstCommandWithin;
    if (!busy_ && !closing_ && !notifying_) due = std::min(due, lastHeard_ + settings.idle);
    if (writing_) due = std::min(due, writeSince_ + kWriteStall);
    if (due == armedFor_) return;
    armedFor_ = due;
    const uint64_t turn = ++deadlineTurn_;
    if (due == Clock::time_point::max()) {
      deadline_.cancel();
      return;
    }
    deadline_.expires_at(due);
    deadline_.async_wait([self = shared_from_this(), turn](const ErrorCode& error) {
      if (error || self->closed_ || turn != self->deadlineTurn_) return;
      self->armedFor_ = Clock::time_point::max();
      self->Due();
    });
  }

  void Due() {
    const ControlPortSettings& settings = core_->Settings();
    const Clock::time_point now = Clock::now();
    if (waiting_ && !closing_ && now >= accepted_ + settings.firstCommandWithin) {
      const std::string seconds = std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(settings.firstCommandWithin).count());
      CloseWith(std::string(settings.password.empty() ? "ERROR no command within "
                                                      : "ERROR no login within ") +
                seconds + " s, closing");
      return;
    }
    if (!busy_ && !closing_ && !notifying_ && now >= lastHeard_ + settings.idle) {
      CloseWith("ERROR idle too long, closing");
      return;
    }
    if (writing_ && now >= writeSince_ + kWriteStall) {
      CloseNow();
      return;
    }
    Arm();
  }

  std::shared_ptr<ControlPortCore> core_;
  Tcp::socket socket_;
  const asio::any_io_executor executor_;  // the connection's strand
  asio::steady_timer deadline_;
  asio::steady_timer loginWait_;
  const uint64_t id_;
  const uint32_t peer_;
  ControlSession session_;
  ControlLineSplitter splitter_;
  std::array<char, 2048> buffer_{};
  std::deque<ControlLineSplitter::Line> lines_;  // read, not yet answered
  std::deque<std::string> out_;                  // answers not yet written
  size_t outBytes_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool busy_ = false;     // a command runs, or a guess waits for its turn
  bool closing_ = false;  // closes once written
  bool closed_ = false;
  bool waiting_ = true;  // not logged in, or no command yet
  int wrongPasswords_ = 0;
  Clock::time_point accepted_;
  Clock::time_point lastHeard_;
  Clock::time_point writeSince_;
  Clock::time_point armedFor_ = Clock::time_point::max();
  uint64_t deadlineTurn_ = 0;
  std::atomic<bool> notifying_{false};
};

}  // namespace

bool ControlPortCore::Listen(std::string* error) {
  ErrorCode failure;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(settings_.address, failure);
  if (failure) {
    *error = "'" + settings_.address + "' is no IPv4 address to listen on";
    return false;
  }
  const Tcp::endpoint endpoint(address, settings_.port);
  std::lock_guard<std::mutex> guard(lock_);
  acceptor_.open(endpoint.protocol(), failure);
  if (!failure) {
    CloseOnExec(acceptor_);
    acceptor_.set_option(asio::socket_base::reuse_address(true), failure);
  }
  if (!failure) acceptor_.bind(endpoint, failure);
  if (!failure) acceptor_.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    *error = "cannot listen on " + settings_.address + ":" + std::to_string(settings_.port) + ": " +
             LowerAscii(failure.message());
    ErrorCode ignored;
    acceptor_.close(ignored);
    return false;
  }
  port_ = acceptor_.local_endpoint(failure).port();
  return true;
}

void ControlPortCore::Start() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_ || stopped_ || !acceptor_.is_open()) return;
    started_ = true;
    commands_.Start(settings_.commandThreads);
  }
  // Outside the lock: the event log calls Wake under a lock of its own.
  const uint64_t subscription = backend_->SubscribeEvents([this] { Wake(); });
  std::lock_guard<std::mutex> guard(lock_);
  subscription_ = subscription;
  subscribed_ = true;
  AcceptLocked();
}

void ControlPortCore::Stop() {
  std::vector<std::shared_ptr<ControlConnection>> open;
  bool unsubscribe = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    for (const Entry& entry : entries_) open.push_back(entry.connection);
    unsubscribe = subscribed_;
    subscribed_ = false;
  }
  if (unsubscribe) backend_->UnsubscribeEvents(subscription_);
  for (const std::shared_ptr<ControlConnection>& connection : open)
    asio::post(connection->Executor(), [connection] { connection->CloseNow(); });
  open.clear();
  commands_.Stop();
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return users_ == 0; });
  // Each closes on its strand; without running io threads they cannot, and
  // their sockets close when the io_context lets their handlers go.
  changed_.wait_for(guard, kStopWait, [this] { return entries_.empty(); });
  entries_.clear();
}

bool ControlPortCore::PasswordMatches(const std::string& given) const {
  // Digests of equal length, compared in constant time: neither the length
  // nor the first wrong byte shows in the time taken.
  unsigned char wanted[crypto_generichash_BYTES];
  unsigned char got[crypto_generichash_BYTES];
  crypto_generichash(wanted, sizeof wanted,
                     reinterpret_cast<const unsigned char*>(settings_.password.data()),
                     settings_.password.size(), nullptr, 0);
  crypto_generichash(got, sizeof got, reinterpret_cast<const unsigned char*>(given.data()),
                     given.size(), nullptr, 0);
  return sodium_memcmp(wanted, got, sizeof wanted) == 0;
}

bool ControlPortCore::WithBackend(const std::function<void(ControlBackend*)>& use) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return false;
    ++users_;
  }
  struct Done {
    ControlPortCore* core;
    ~Done() {
      {
        std::lock_guard<std::mutex> guard(core->lock_);
        --core->users_;
      }
      core->changed_.notify_all();
    }
  } done{this};
  use(backend_);
  return true;
}

void ControlPortCore::Settled(uint64_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Entry& entry : entries_) {
    if (entry.id == id) entry.waiting = false;
  }
}

void ControlPortCore::Gone(uint64_t id) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
  }
  changed_.notify_all();
}

void ControlPortCore::AcceptLocked() {
  if (stopped_) return;
  acceptor_.async_accept(asio::make_strand(context_),
                         [self = shared_from_this()](const ErrorCode& error, Tcp::socket socket) {
                           self->Accepted(error, std::move(socket));
                         });
}

void ControlPortCore::Accepted(const ErrorCode& error, Tcp::socket socket) {
  if (error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return;
    acceptRetry_.expires_after(kAcceptRetry);
    acceptRetry_.async_wait([self = shared_from_this()](const ErrorCode& waited) {
      if (waited) return;
      std::lock_guard<std::mutex> again(self->lock_);
      self->AcceptLocked();
    });
    return;
  }
  CloseOnExec(socket);
  ErrorCode failure;
  const Tcp::endpoint remote = socket.remote_endpoint(failure);
  const uint32_t peer =
      !failure && remote.address().is_v4() ? remote.address().to_v4().to_uint() : 0;
  bool allowed = !failure;
  if (allowed && !settings_.allow.empty()) {
    allowed = false;
    for (const ControlNetwork& network : settings_.allow)
      allowed = allowed || NetworkHas(network, peer);
  }

  std::shared_ptr<ControlConnection> connection;
  std::shared_ptr<ControlConnection> displaced;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return;
    if (allowed) {
      // A connection that has not logged in yet makes room for a new one
      // when its address has too many of them, or the port is full: so
      // silent peers never lock a controller out, and one address never
      // holds more than a few of the places.
      int open = 0;
      int waitingHere = 0;
      Entry* oldestWaiting = nullptr;
      Entry* oldestHere = nullptr;
      for (Entry& entry : entries_) {
        if (entry.leaving) continue;
        ++open;
        if (!entry.waiting) continue;
        if (oldestWaiting == nullptr) oldestWaiting = &entry;
        if (entry.peer != peer) continue;
        ++waitingHere;
        if (oldestHere == nullptr) oldestHere = &entry;
      }
      Entry* leaving = nullptr;
      if (waitingHere >= std::max(settings_.maxWaitingPerAddress, 1)) {
        leaving = oldestHere;
      } else if (open >= settings_.maxConnections) {
        leaving = oldestWaiting;
      }
      if (leaving == nullptr && open >= settings_.maxConnections) {
        Refuse(std::move(socket));
      } else {
        if (leaving != nullptr) {
          leaving->leaving = true;
          displaced = leaving->connection;
        }
        const uint64_t id = nextId_++;
        connection =
            std::make_shared<ControlConnection>(shared_from_this(), std::move(socket), id, peer);
        entries_.push_back(Entry{id, connection, peer});
      }
    }
    AcceptLocked();
  }
  if (displaced) {
    asio::post(displaced->Executor(), [displaced] {
      displaced->CloseWith("ERROR closed to make room: not logged in and no command yet");
    });
  }
  // A stranger's socket closes as this returns: it learns nothing, not even
  // the protocol.
  if (connection) asio::post(connection->Executor(), [connection] { connection->Begin(); });
}

// The one line of a full port, written at once (a new connection's buffer
// has room for it) and closed.
void ControlPortCore::Refuse(Tcp::socket socket) const {
  const std::string line = "ERROR too many connections (" +
                           std::to_string(settings_.maxConnections) + "); try again later\r\n";
  ErrorCode ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(line), ignored);
  socket.shutdown(Tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// From the event log's thread: the connections that listen take the new
// events on their strands.  Wakes that come while one is on its way are
// one.
void ControlPortCore::Wake() {
  if (wakePosted_.exchange(true)) return;
  asio::post(context_, [self = shared_from_this()] {
    self->wakePosted_ = false;
    self->WakeListeners();
  });
}

void ControlPortCore::WakeListeners() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Entry& entry : entries_) {
    if (entry.leaving || !entry.connection->Notifying()) continue;
    asio::post(entry.connection->Executor(),
               [connection = entry.connection] { connection->TakeEvents(); });
  }
}

ControlPort::ControlPort(ControlBackend* backend, asio::io_context& context,
                         ControlPortSettings settings)
    : core_(std::make_shared<ControlPortCore>(backend, context, std::move(settings))) {}

ControlPort::~ControlPort() { Stop(); }

bool ControlPort::Listen(std::string* error) { return core_->Listen(error); }
void ControlPort::Start() { core_->Start(); }
void ControlPort::Stop() { core_->Stop(); }
uint16_t ControlPort::Port() const { return core_->Port(); }
size_t ControlPort::OpenConnections() const { return core_->OpenConnections(); }

}  // namespace zentrel::server
