// The server's one Asio io_context and the few threads that run it.  The
// HTTP server and the control port put their connections on it, so that a
// connection that waits holds no thread; work that talks to devices is
// handed off it (a silent device must never hold the event loop).
//
// The threads are owned here: started by Start, ended and joined by Stop.
// A handler that throws is caught at the top of its thread, logged as one
// line, and the thread goes on running the others.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace zentrel::server {

class IoThreads {
 public:
  // `log` takes the line of a handler that threw (null: none).
  explicit IoThreads(int threads, FILE* log = stderr);
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Listeners are bound on it before Start, so that a port that cannot be
  // had is known before any thread runs.
  boost::asio::io_context& Context();

  void Start();
  // Stops the context and joins the threads; handlers not yet run are
  // dropped (their owners close their sockets when they are destroyed).
  void Stop();

  // Handlers that threw since the start (the tests read it).
  int CaughtCount() const { return caught_.load(); }

 private:
  void Run();

  std::unique_ptr<boost::asio::io_context> context_;
  struct WorkGuard;
  std::unique_ptr<WorkGuard> work_;
  std::vector<std::thread> threads_;
  int threadCount_;
  FILE* log_;
  std::atomic<int> caught_{0};
};

}  // namespace zentrel::server
