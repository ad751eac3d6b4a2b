// The desktop program's figures: start-up time and resident memory beside a
// bare Qt window, and the CPU time it uses while a setup page's status
// monitor polls one simulated transmitter.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QTimer>

#include "bench_report.h"
#include "console/control_ids.h"
#include "console/property_sheet.h"
#include "console/rx_setup_page.h"
#include "console/scan_page.h"
#include "console/tx_setup_page.h"
#include "devices/link_session.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/frame_codec.h"
#include "link/link_config.h"
#include "link/socket_port.h"
#include "link/transport.h"

// Compares the desktop program with a bare window by running both as child processes, then builds
// the setup pages in this process and measures their CPU use for a minute. The simulated
// transmitter is a child process too, so its work does not count as the pages' own. Start-up is
// measured first, before this process creates its QApplication. The idle measurement depends on
// its order: simulator, link session, scan, pages, and then the same things taken down from the
// pages back to the simulator.
extern char** environ;

namespace zentrel::bench {
namespace {

// Both fields are -1 when the program could not be started.
struct RunFigures {
  double seconds;
  double residentMegabytes;
};

// Runs a program to its end; wall time and peak resident memory.
RunFigures RunProgram(const std::vector<std::string>& arguments) {
  // Holds pointers into the argument strings, which must stay alive until the spawn returns. The
  // closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const double start = NowSeconds();
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  // Does no PATH search, so the first argument must be a path. Failure comes back as a nonzero
  // error number, not as -1.
  const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return {-1, -1};
  int status = 0;
  rusage usage{};
  // Waits for this one child and returns its usage alone; totals over all children would mix the
  // two programs' peaks.
  wait4(pid, &status, 0, &usage);
  // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB.
  return {NowSeconds() - start, usage.ru_maxrss / 1024.0};
}

// Takes the two medians separately, so they may come from different runs: (1 s, 90), (2 s, 70) and
// (3 s, 80) give 2 s and 80. The list must not be empty.
RunFigures Median(std::vector<RunFigures> runs) {
  std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
  RunFigures middle = runs[runs.size() / 2];
  std::sort(runs.begin(), runs.end(),
            [](auto& a, auto& b) { return a.residentMegabytes < b.residentMegabytes; });
  middle.residentMegabytes = runs[runs.size() / 2].residentMegabytes;
  return middle;
}

// Binds to port 0, reads the number the system chose, and closes the socket so that the simulator
// can bind that port itself.
uint16_t FreePort(bool tcp) {
  SocketHandle socket = SocketOpen(tcp);
  const uint8_t loopback[4] = {127, 0, 0, 1};
  SocketBind(socket, loopback, 0);
  const uint16_t port = SocketLocalPort(socket);
  SocketClose(socket);
  return port;
}

void StartupFigures(Report& report) {
  constexpr int kRuns = 5;
  std::vector<RunFigures> program, bare;
  // Alternating the programs lets a change in machine load fall on both.
  for (int run = 0; run < kRuns; ++run) {
    program.push_back(RunProgram({ZENTREL_GUI_PATH, "--host-ip", "127.0.0.1", "--listen-tcp-port",
                                  "0", "--listen-udp-port", "0", "--escape-after", "0"}));
    bare.push_back(RunProgram({BARE_WINDOW_PATH}));
  }
  const RunFigures p = Median(program), b = Median(bare);
  report.Add({"desktop start to window shown and closed", Format("%.0f ms", p.seconds * 1e3),
              Format("%.0f ms", b.seconds * 1e3), Format("%.2f", p.seconds / b.seconds), ""});
  report.Add({"desktop peak resident memory", Format("%.1f MiB", p.residentMegabytes),
              Format("%.1f MiB", b.residentMegabytes),
              Format("%.2f", p.residentMegabytes / b.residentMegabytes), ""});
}

// User plus system time of all threads of this process since it started; callers use the
// difference of two readings.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The status monitor of the transmitter page polling one device for a
// minute; the simulated device runs in its own process.
void IdleFigures(Report& report, int argc, char** argv) {
  constexpr int kIdleSeconds = 60;
  // Chosen here because the simulator's command line and the link configuration must name the same
  // ports.
  const uint16_t tcpPort = FreePort(true), udpPort = FreePort(false);
  const std::string tcp = std::to_string(tcpPort), udp = std::to_string(udpPort);
  const char* simArgs[] = {ZENTREL_SIM_PATH, "--tx",      "1",          "--rx",      "0",
                           "--base-address", "127.0.6.1", "--tcp-port", tcp.c_str(), "--udp-port",
                           udp.c_str(),      nullptr};
  pid_t simulator = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const int spawned =
      posix_spawn(&simulator, simArgs[0], &quiet, nullptr, const_cast<char**>(simArgs), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return;
  // Gives the new process time to open its ports before the scan asks for devices.
  usleep(500 * 1000);

  QApplication application(argc, argv);
  LinkSession session(LoopbackLinkConfig(tcpPort, udpPort, LogSink::None));
  DeviceScan(kScanAllKinds, 1000);

  int polled = 0;
  {
    // The enclosing block destroys the sheet and its pages before the session is closed.
    CMyPropertySheet sheet("Zentrel tool 2.0");
    sheet.AddPage(new CZentrelDlg, "Device Scan Page");
    sheet.AddPage(new IPTV_Tx_SetupDlg, "Tx Setup Page");
    sheet.AddPage(new IPTV_Rx_SetupDlg, "Rx Setup Page");
    sheet.show();
    sheet.Tabs()->setCurrentIndex(1);
    auto* selector = FindControl<QComboBox>(&sheet, ids::kTxSelector);
    if (selector && selector->count() > 0) {
      selector->setCurrentIndex(0);
      // Qt emits activated only for a user's choice, so setting the index is not enough and the
      // signal is sent by hand.
      emit selector->activated(0);
      polled = 1;
    }
    // Read after the scan and the building of the pages, so neither is charged to the minute.
    const double cpuBefore = CpuSeconds();
    QTimer::singleShot(kIdleSeconds * 1000, &application, &QApplication::quit);
    application.exec();
    const double cpu = CpuSeconds() - cpuBefore;
    // The share is CPU time over the idle time: 1.2 s in 60 s is 2.00% of a core. Without a device
    // the row is still added, with a label that says so.
    report.Add({polled ? "desktop CPU in 60 s, monitor polling one device"
                       : "desktop CPU in 60 s (NO DEVICE FOUND)",
                Format("%.2f s", cpu), "", Format("%.2f%% of a core", cpu / kIdleSeconds * 100),
                ""});
    sheet.Shutdown();
  }
  session.Close();
  kill(simulator, SIGTERM);
  // Collects the ended child, which would otherwise remain as a zombie until this process exits.
  waitpid(simulator, nullptr, 0);
}

}  // namespace
}  // namespace zentrel::bench

int main(int argc, char** argv) {
  zentrel::bench::Report report;
  zentrel::bench::StartupFigures(report);
  zentrel::bench::IdleFigures(report, argc, argv);
  report.Print();
  return 0;
}
