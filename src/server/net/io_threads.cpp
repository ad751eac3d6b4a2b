/*
 * Runs one io_context on a fixed number of threads, at least one. Start takes a work guard and
 * then spawns the threads, which stay in Run until Stop drops the guard, stops the context and
 * joins them; Start may then be called again.
 */
#include "server/net/io_threads.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>

namespace zentrel::server {

struct IoThreads::WorkGuard {
  explicit WorkGuard(boost::asio::io_context& context) : guard(context.get_executor()) {}
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

IoThreads::IoThreads(int threads, FILE* log)
    : context_(std::make_unique<boost::asio::io_context>(threads > 0 ? threads : 1)),
      threadCount_(threads > 0 ? threads : 1),
      log_(log) {}

IoThreads::~IoThreads() { Stop(); }

boost::asio::io_context& IoThreads::Context() { return *context_; }

void IoThreads::Start() {
  if (!threads_.empty()) return;
  // After a Stop the context is still marked stopped, and run() would return at once without this.
  context_->restart();
  // Kept running while it has nothing to do: listeners may be added later.
  work_ = std::make_unique<WorkGuard>(*context_);
  for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Run(); });
}

void IoThreads::Run() {
  // An exception doesn't stop the context, so run() is entered again without a restart.
  for (;;) {
    try {
      context_->run();
      return;  // stopped
    } catch (const std::exception& error) {
      caught_.fetch_add(1);
      if (log_ != nullptr) {
        std::fprintf(log_, "server: a network handler failed and was dropped: %s\n", error.what());
        std::fflush(log_);
      }
    } catch (...) {
      caught_.fetch_add(1);
      if (log_ != nullptr) {
        std::fprintf(log_, "server: a network handler failed and was dropped\n");
        std::fflush(log_);
      }
    }
  }
}

void IoThreads::Stop() {
  work_.reset();
  context_->stop();
  // Joins, so Stop must not be called from a handler.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace zentrel::server
