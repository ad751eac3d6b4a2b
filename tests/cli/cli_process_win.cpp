// CliProcess on Windows: the program started with CreateProcess, its output
// read through two anonymous pipes.
#include "cli_process.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace zentrel::cli::test {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// One argument as the C runtime's parser reads it back.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// A pipe whose write end the child inherits and whose read end it does not.
bool ChildOutputPipe(HANDLE* readEnd, HANDLE* writeEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(readEnd, writeEnd, &inherit, 0)) return false;
  SetHandleInformation(*readEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// The program's standard streams are in text mode, as Windows programs'
// are, and end lines with CR LF; the tests compare lines as on POSIX.  A CR
// whose LF is still in the pipe is joined at the next read.
void ToNewlines(std::string* text) {
  size_t kept = 0;
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    (*text)[kept++] = (*text)[i];
  }
  text->resize(kept);
}

}  // namespace

CliProcess::~CliProcess() {
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  CloseReadEnds();
}

bool CliProcess::Start(const std::vector<std::string>& args) {
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!ChildOutputPipe(&outRead, &outWrite)) {
    std::fprintf(stderr, "no pipe for the client's output: error %lu\n", GetLastError());
    return false;
  }
  if (!ChildOutputPipe(&errRead, &errWrite)) {
    std::fprintf(stderr, "no pipe for the client's errors: error %lu\n", GetLastError());
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

  std::string commandLine = Quoted(ZENTREL_CLI_PATH);
  for (const std::string& arg : args) commandLine += " " + Quoted(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  // Its own process group, so that Signal can interrupt it alone.  A start
  // that fails says why: a test sees only a result without exit code.
  const BOOL started = CreateProcessA(ZENTREL_CLI_PATH, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  if (!started)
    std::fprintf(stderr, "starting %s failed: error %lu\n", ZENTREL_CLI_PATH, GetLastError());
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  outPipe_ = outRead;
  errPipe_ = errRead;
  if (!started) {
    CloseReadEnds();
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  processId_ = info.dwProcessId;
  return true;
}

bool CliProcess::Pump(std::chrono::milliseconds wait) {
  // Anonymous pipes cannot be waited on; they are looked at every 10 ms.
  const auto deadline = Clock::now() + wait;
  for (;;) {
    bool gotSome = false;
    for (void** pipe : {&outPipe_, &errPipe_}) {
      if (*pipe == nullptr) continue;
      DWORD available = 0;
      if (!PeekNamedPipe(*pipe, nullptr, 0, nullptr, &available, nullptr)) {
        CloseHandle(*pipe);  // broken: the child closed its end
        *pipe = nullptr;
        continue;
      }
      if (available == 0) continue;
      char buffer[4096];
      DWORD got = 0;
      if (ReadFile(*pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) &&
          got > 0) {
        std::string& text = pipe == &outPipe_ ? out_ : err_;
        text.append(buffer, got);
        ToNewlines(&text);
        gotSome = true;
      }
    }
    if (outPipe_ == nullptr && errPipe_ == nullptr) return false;
    if (gotSome || Remaining(deadline).count() == 0) return true;
    Sleep(10);
  }
}

bool CliProcess::WaitForLines(int lines, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (std::count(out_.begin(), out_.end(), '\n') >= lines) return true;
    const auto left = Remaining(deadline);
    if (left.count() == 0 || !Pump(std::min(left, std::chrono::milliseconds(200)))) {
      return std::count(out_.begin(), out_.end(), '\n') >= lines;
    }
  }
}

bool CliProcess::Signal(int) {
  return process_ != nullptr && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId_) != 0;
}

CliResult CliProcess::Finish(std::chrono::milliseconds timeout) {
  CliResult result;
  const auto deadline = Clock::now() + timeout;
  while (Remaining(deadline).count() > 0 &&
         Pump(std::min(Remaining(deadline), std::chrono::milliseconds(200)))) {
  }
  if (process_ != nullptr) {
    DWORD code = 0;
    if (WaitForSingleObject(process_, static_cast<DWORD>(Remaining(deadline).count())) ==
            WAIT_OBJECT_0 &&
        GetExitCodeProcess(process_, &code)) {
      result.exitCode = static_cast<int>(code);
    } else {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
    process_ = nullptr;
  }
  CloseReadEnds();
  result.out = out_;
  result.err = err_;
  return result;
}

void CliProcess::CloseReadEnds() {
  for (void** pipe : {&outPipe_, &errPipe_}) {
    if (*pipe != nullptr) CloseHandle(*pipe);
    *pipe = nullptr;
  }
}

CliResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  CliProcess process;
  if (!process.Start(args)) return {};
  return process.Finish(timeout);
}

}  // namespace zentrel::cli::test
