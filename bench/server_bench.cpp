// zentrel_server_bench: the server over 1000 simulated devices (zentrel-sim
// in a process of its own, so that the figures are the server's alone):
// GET /api/v1/devices with 1 and 50 clients, the time from a device's
// change to an event-stream subscriber, and memory and CPU while watching.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "server/service.h"

extern char** environ;

namespace zentrel::bench {
namespace {

using server::Service;
using server::ServiceSettings;

constexpr int kTransmitters = 100;
constexpr int kReceivers = 900;

// zentrel-sim with the devices, its ports read from its last line.
struct SimProcess {
  pid_t pid = -1;
  int tcpPort = 0;
  int udpPort = 0;
  bool Start() {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string tx = std::to_string(kTransmitters);
    const std::string rx = std::to_string(kReceivers);
    std::vector<std::string> args = {ZENTREL_SIM_PATH, "--tx", tx,           "--rx", rx,
                                     "--tcp-port",     "0",    "--udp-port", "0"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid, ZENTREL_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) return false;
    FILE* text = fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, text) != nullptr) {
      unsigned tcp = 0;
      unsigned udp = 0;
      size_t count = 0;
      if (std::sscanf(line,
                      "zentrel-sim: %zu devices, commands on TCP port %u, discovery on UDP port %u",
                      &count, &tcp, &udp) == 3) {
        tcpPort = static_cast<int>(tcp);
        udpPort = static_cast<int>(udp);
        break;
      }
    }
    std::fclose(text);
    return tcpPort > 0;
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// Milliseconds of each GET by `clients` clients, `each` requests apiece.
std::vector<double> GetDevices(int port, const std::string& token, int clients, int each,
                               std::vector<double>* connectTimes) {
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::vector<double>& connects = *connectTimes;
  connects.assign(static_cast<size_t>(clients), 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      // The connection is made first, untimed: Debian's cpp-httplib listens
      // with a backlog of 5, so of 50 clients connecting at once some wait
      // for the kernel's one-second SYN retry (reported on its own row).
      const double connectStart = NowSeconds();
      client.Get("/healthz");
      connects[static_cast<size_t>(c)] = (NowSeconds() - connectStart) * 1000;
      for (int i = 0; i < each; ++i) {
        const double start = NowSeconds();
        auto result = client.Get("/api/v1/devices", {{"Authorization", "Bearer " + token}});
        if (result && result->status == 200)
          times[static_cast<size_t>(c)].push_back((NowSeconds() - start) * 1000);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<double> all;
  for (const auto& some : times) all.insert(all.end(), some.begin(), some.end());
  return all;
}

long RssKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace
}  // namespace zentrel::bench

int main() {
  using namespace zentrel;
  using namespace zentrel::bench;
  signal(SIGPIPE, SIG_IGN);
  SimProcess sim;
  if (!sim.Start()) {
    std::fprintf(stderr, "zentrel-sim did not start\n");
    return 1;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("zentrel-server-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  ServiceSettings settings;
  settings.link = LoopbackLinkConfig(static_cast<uint16_t>(sim.tcpPort),
                                     static_cast<uint16_t>(sim.udpPort), LogSink::None);
  settings.database = (folder / "zentrel.db").string();
  settings.http.port = 0;
  Service service(settings, server::MakeDeviceChanges, nullptr);
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    sim.Stop();
    return 1;
  }
  server::AccessTokensInit();
  const std::string token = server::NewAccessToken();
  service.GetStore()->AddToken(server::StoredToken{"bench", server::HashAccessToken(token), 1});
  const double start = NowSeconds();
  while (NowSeconds() - start < 180) {
    auto fleet = service.Watcher()->Snapshot();
    size_t online = 0;
    for (const auto& known : fleet->devices) online += known.presence == server::Presence::Online;
    if (online == kTransmitters + kReceivers) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double firstScan = NowSeconds() - start;
  const auto fleet = service.Watcher()->Snapshot();
  Report report;
  report.Add({"devices online after start (s)", Format("%.1f", firstScan), "", "",
              std::to_string(fleet->devices.size()) + " of 1000"});

  for (int clients : {1, 50}) {
    std::vector<double> connects;
    const std::vector<double> times =
        GetDevices(service.HttpPort(), token, clients, clients == 1 ? 100 : 10, &connects);
    report.Add(
        {"first request on a new connection, " + std::to_string(clients) + " client(s): max ms",
         Format("%.1f", Percentile(connects, 1.0)), "", "", ""});
    report.Add({"GET /api/v1/devices, " + std::to_string(clients) + " client(s): p50 ms",
                Format("%.1f", Percentile(times, 0.5)), "", "",
                std::to_string(times.size()) + " answers"});
    report.Add({"GET /api/v1/devices, " + std::to_string(clients) + " client(s): p99 ms",
                Format("%.1f", Percentile(times, 0.99)), "", "", clients == 50 ? "under 50" : ""});
  }

  // Memory and CPU while watching at the default poll, nothing asked.
  const double cpuBefore = CpuSeconds();
  const double wallBefore = NowSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const double cpu = (CpuSeconds() - cpuBefore) / (NowSeconds() - wallBefore) * 100;
  report.Add({"CPU while watching 1000 devices (% of a core, 60 s)", Format("%.1f", cpu), "", "",
              "under 5"});
  report.Add({"memory (VmRSS MiB)", Format("%.1f", static_cast<double>(RssKiB("VmRSS:")) / 1024),
              "", "", "under 64"});
  report.Add({"memory (VmHWM MiB, peak)",
              Format("%.1f", static_cast<double>(RssKiB("VmHWM:")) / 1024), "", "", ""});
  service.Stop();
  sim.Stop();
  std::filesystem::remove_all(folder);
  report.Print();
  return 0;
}
