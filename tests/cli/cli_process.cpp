/*
 * Runs the client as a child process and collects its standard output and standard error through
 * two pipes. Start comes first, WaitForLines and Signal may follow while the child runs, and
 * Finish ends the run and returns the result. Both waiting methods read through Pump, which
 * appends to the shared buffers and closes a pipe at its end. RunCli does a whole run in one call.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace zentrel::cli::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as waiting without limit.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

// Finish sets pid_ to -1, so this kills only a child that was never finished; waitpid then keeps
// it from staying a zombie.
CliProcess::~CliProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseReadEnds();
}

bool CliProcess::Start(const std::vector<std::string>& args) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 do not
  // carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> argv = {ZENTREL_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers refer into the strings of argv, which must not change until the spawn is done.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  const int spawned =
      posix_spawn(&pid_, ZENTREL_CLI_PATH, &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (spawned != 0) {
    pid_ = -1;
    CloseReadEnds();
    return false;
  }
  return true;
}

// Waits once and reads at most 4096 bytes from each ready pipe. False means both pipes are closed;
// a time-out still returns true.
bool CliProcess::Pump(std::chrono::milliseconds wait) {
  pollfd fds[2];
  int count = 0;
  if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
  if (count == 0) return false;
  const int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait.count()));
  if (ready <= 0) return true;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    const bool isOut = fds[i].fd == outFd_;
    if (got > 0) {
      (isOut ? out_ : err_).append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(fds[i].fd);
      (isOut ? outFd_ : errFd_) = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool CliProcess::WaitForLines(int lines, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Counts newlines on standard output only, so an unfinished last line does not count.
    if (std::count(out_.begin(), out_.end(), '\n') >= lines) return true;
    const auto left = Remaining(deadline);
    if (left.count() == 0 || !Pump(std::min(left, std::chrono::milliseconds(200)))) {
      return std::count(out_.begin(), out_.end(), '\n') >= lines;
    }
  }
}

bool CliProcess::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

CliResult CliProcess::Finish(std::chrono::milliseconds timeout) {
  CliResult result;
  const auto deadline = Clock::now() + timeout;
  // Reads before waiting for the exit, since a child blocked on a full pipe would never end.
  while (Remaining(deadline).count() > 0 &&
         Pump(std::min(Remaining(deadline), std::chrono::milliseconds(200)))) {
  }
  if (pid_ > 0) {
    int status = 0;
    pid_t done = 0;
    // Uses what is left of the same deadline, as a child can close its pipes and still run.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Remaining(deadline).count() > 0) {
      usleep(20000);
    }
    // After a signal or a time-out, exitCode keeps the value CliResult starts with.
    if (done == pid_ && WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (done != pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  CloseReadEnds();
  result.out = out_;
  result.err = err_;
  return result;
}

void CliProcess::CloseReadEnds() {
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
  outFd_ = errFd_ = -1;
}

CliResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  CliProcess process;
  if (!process.Start(args)) return {};
  return process.Finish(timeout);
}

}  // namespace zentrel::cli::test
