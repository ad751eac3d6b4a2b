// Programs the benchmarks start and stop (the server, the yardstick web
// server), and what Linux tells of a process: its memory, threads and CPU
// time, and the machine's load.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zentrel::bench {

// Starts `args` (args[0] the program's path) with its standard output and
// error going to the given files (empty: /dev/null) and its soft limit of
// open files set to `openFiles` (0: as this process has it).  -1 when it
// cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile,
            const std::string& errFile, long openFiles = 0);
// Asks the process to end (SIGTERM), kills it after `graceSeconds`, and
// reaps it.  The exit status as waitpid gives it (-1 when not reaped).
int StopProcess(pid_t pid, double graceSeconds);
// Reaps the process when it has ended within the time; its status, or -1.
int WaitProcess(pid_t pid, double seconds);
bool Running(pid_t pid);

// A field of /proc/PID/status in its own unit (kB for memory; "Threads:"
// a count); -1 when missing.
long StatusField(pid_t pid, const char* field);
// User and system CPU seconds of the process so far.
double ProcessCpuSeconds(pid_t pid);
// The one-minute load average.
double LoadAverage();

// A free TCP port on 127.0.0.1 at the time of the call (0 when none).
int FreeLoopbackPort();
// Whether 127.0.0.1:port accepts a connection within the time.
bool WaitAccepting(int port, double seconds);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace zentrel::bench
