// Runs the built zentrel-cli as a child process and collects what it prints.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <string>
#include <vector>

namespace zentrel::cli::test {

struct CliResult {
  int exitCode = -1;  // -1 when it did not exit by itself in time
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  CliProcess() = default;
  ~CliProcess();  // kills a child that is still running
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Start(const std::vector<std::string>& args);
  // Collects output until standard output holds `lines` lines or the time
  // runs out; true when the lines are there.
  bool WaitForLines(int lines, std::chrono::milliseconds timeout);
  // POSIX: sends the signal.  Windows: any signal is a console interrupt
  // (Ctrl-Break to the child's process group).  False when it could not be
  // sent.
  bool Signal(int signal);
  // Waits for the exit (killing the child when the time runs out) and hands
  // over everything it printed.
  CliResult Finish(std::chrono::milliseconds timeout);
  const std::string& Out() const { return out_; }

 private:
  // Reads what is available within `wait`; false once both pipes are closed.
  bool Pump(std::chrono::milliseconds wait);
  void CloseReadEnds();

#ifdef _WIN32
  // Handles of the process and of the read ends of its two pipes.
  void* process_ = nullptr;
  unsigned long processId_ = 0;
  void* outPipe_ = nullptr;
  void* errPipe_ = nullptr;
#else
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
#endif
  std::string out_;
  std::string err_;
};

// Runs the program to its end, within the time limit.
CliResult RunCli(const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace zentrel::cli::test
