/*
 * Starts child programs, waits for them and ends them through POSIX calls, and reads their figures
 * from /proc. A pid from Spawn should end in StopProcess or WaitProcess, which reap the child;
 * once reaped, it cannot be waited for again. The port helpers let a caller choose a port for a
 * server and then wait until it answers there.
 */
#include "bench_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace zentrel::bench {

namespace {

// The steady clock keeps deadlines right when the system's time is set.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Opens a file for the child before the fork (nothing but system calls
// may run in a child of a threaded process).
int OpenOutput(const std::string& path) {
  return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
              0600);
}

}  // namespace

// All that needs memory or can fail early is done before the fork. A program that cannot be
// executed still yields a pid: its child ends with exit code 127.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile,
            const std::string& errFile, long openFiles) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int out = OpenOutput(outFile);
  const int err = OpenOutput(errFile);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Only the soft limit changes. A value above the hard limit makes setrlimit fail in the child,
  // which then keeps the limit it inherited.
  if (openFiles > 0) files.rlim_cur = static_cast<rlim_t>(openFiles);
  pid_t pid = -1;
  if (out >= 0 && err >= 0 && input >= 0) pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies.
    if (dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    setrlimit(RLIMIT_NOFILE, &files);
    // A blocked signal stays blocked across exec; without this the program might never receive the
    // SIGTERM of StopProcess.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run and be written twice.
    _exit(127);
  }
  for (int fd : {out, err, input}) {
    if (fd >= 0) close(fd);
  }
  return pid;
}

// Looks at least once, even with no time given, then every 20 ms.
int WaitProcess(pid_t pid, double seconds) {
  const double end = Now() + seconds;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (Now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int StopProcess(pid_t pid, double graceSeconds) {
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so a failed
  // Spawn's -1 must stop here.
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = WaitProcess(pid, graceSeconds);
  if (status == -1) {
    kill(pid, SIGKILL);
    status = WaitProcess(pid, 5);
  }
  return status;
}

// A result of 0 means the child still runs. If it has ended, this very call reaps it and its
// status is gone.
bool Running(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// Give the name with its colon: for "VmRSS:" the rest of the line is read as a number, stopping
// before "kB". Without the colon stol would meet ":" and throw.
long StatusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string name(field);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return -1;
}

double ProcessCpuSeconds(pid_t pid) {
  // Fields 14 and 15 of /proc/PID/stat, after the command's name in
  // parentheses (which may hold spaces).
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis is sought because the name may contain some itself.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Steps over the parenthesis and the space to field 3; the loop then skips fields 3 to 13.
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  // The fields count clock ticks: at 100 a second, 250 and 50 make 3 seconds.
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double LoadAverage() {
  double load = 0;
  std::istringstream(ReadFile("/proc/loadavg")) >> load;
  return load;
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    // Bound with port 0, the socket was given a free port by the kernel. Closing it frees the port
    // again, so it is not reserved for the caller.
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool WaitAccepting(int port, double seconds) {
  const double end = Now() + seconds;
  while (Now() < end) {
    // Each try takes a new socket, since one whose connect failed cannot be relied on for another.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (accepted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Reads to the end without asking for a size, which /proc files give as 0. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Flushing first brings out errors of text still in the buffer, such as a full disk.
  return static_cast<bool>(file.flush());
}

}  // namespace zentrel::bench
