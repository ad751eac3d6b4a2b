// zentrel_server_bench: the built zentrel-server, a process of its own so
// that its memory, threads and CPU time (read from /proc/PID) are its alone,
// over 1000 simulated devices in this process (a device's change then has a
// known instant), with Debian's nginx serving the same bytes as the
// yardstick.  It measures GET /api/v1/devices with 1 and 50 kept-alive
// clients, the time from a device's change to an event-stream subscriber,
// memory and threads with 1000 idle event streams and 200 idle control
// connections held, /healthz under a slow-header attack, and CPU while
// watching.  The server is driven through its command line and HTTP alone,
// so that the bench measures whichever HTTP layer it is built with.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_http.h"
#include "bench_process.h"
#include "bench_report.h"
#include "nginx_yardstick.h"
#include "sim/simulator.h"

namespace zentrel::bench {
namespace {

constexpr int kTransmitters = 100;
constexpr int kReceivers = 900;
constexpr int kPollEverySeconds = 10;  // the server's default, named for the report
constexpr const char* kDevicesPath = "/api/v1/devices";
constexpr const char* kStreamPath = "/api/v1/events/stream";

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double MiB(long kib) { return static_cast<double>(kib) / 1024; }

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// zentrel-server over the simulator's devices, on free loopback ports (its
// own lines on standard error say which), with a token made beforehand by
// its own `token add`.
struct ServerProcess {
  pid_t pid = -1;
  uint16_t httpPort = 0;
  uint16_t controlPort = 0;
  std::string token;

  bool Start(const std::string& folder, const sim::SimConfig& devices, long openFiles,
             std::string* error) {
    const std::string database = folder + "/zentrel.db";
    const pid_t maker =
        Spawn({ZENTREL_SERVER_PATH, "token", "add", "bench", "--database", database},
              folder + "/token.txt", folder + "/token.err");
    if (maker < 0 || WaitProcess(maker, 60) != 0) {
      *error = "zentrel-server token add failed: " + ReadFile(folder + "/token.err");
      return false;
    }
    std::string text = ReadFile(folder + "/token.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    token = text.substr(text.rfind('\n') + 1);
    // The link options point it at the simulator, as LoopbackLinkConfig does.
    pid = Spawn({ZENTREL_SERVER_PATH,
                 "--database",
                 database,
                 "--http",
                 "127.0.0.1:0",
                 "--control",
                 "127.0.0.1:0",
                 "--control-max",
                 "200",
                 "--device-tcp-port",
                 std::to_string(devices.tcpPort),
                 "--device-udp-port",
                 std::to_string(devices.udpPort),
                 "--discovery-address",
                 "127.255.255.255",
                 "--host-ip",
                 "127.0.0.1",
                 "--listen-tcp-port",
                 "0",
                 "--listen-udp-port",
                 "0"},
                "", folder + "/server.log", openFiles);
    const double end = NowSeconds() + 60;
    while (pid > 0 && NowSeconds() < end && (httpPort == 0 || controlPort == 0)) {
      const std::string log = ReadFile(folder + "/server.log");
      httpPort = PortAfter(log, "serving http://127.0.0.1:");
      controlPort = PortAfter(log, "control port on 127.0.0.1:");
      if (!Running(pid)) {
        pid = -1;
        break;
      }
      Sleep(0.05);
    }
    if (httpPort != 0 && controlPort != 0) return true;
    *error = "zentrel-server did not start: " + ReadFile(folder + "/server.log");
    Stop();
    return false;
  }

  void Stop() {
    if (pid > 0) StopProcess(pid, 10);
    pid = -1;
  }

  static uint16_t PortAfter(const std::string& log, const std::string& words) {
    const size_t at = log.find(words);
    if (at == std::string::npos) return 0;
    const std::string digits = log.substr(at + words.size(), 5);
    const long port = std::strtol(digits.c_str(), nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
  }
};

struct LoadFigures {
  std::vector<double> ms;  // each answered request
  int failed = 0;
  double seconds = 0;     // from the common start to the last answer
  double firstMaxMs = 0;  // the slowest first request on a new connection
  double PerSecond() const { return seconds > 0 ? static_cast<double>(ms.size()) / seconds : 0; }
};

// `clients` kept-alive clients, each making its connection with a first
// request (untimed: a short listen backlog makes some wait for the kernel's
// SYN retry, reported apart), then all at once `each` GETs apiece.
LoadFigures RunLoad(uint16_t port, const std::string& token, int clients, int each) {
  constexpr Millis kRequestTimeout{10000};
  constexpr double kPhaseSeconds = 60;
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::vector<double> firsts(static_cast<size_t>(clients), 0);
  std::vector<double> starts(static_cast<size_t>(clients), 0);
  std::vector<double> ends(static_cast<size_t>(clients), 0);
  std::atomic<int> failed{0};
  std::latch ready(clients);
  const double phaseEnd = NowSeconds() + kPhaseSeconds;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const auto at = static_cast<size_t>(c);
      HttpClient client(port);
      const double first = NowSeconds();
      if (client.Get(kDevicesPath, token, kRequestTimeout) != 200) ++failed;
      firsts[at] = (NowSeconds() - first) * 1000;
      ready.arrive_and_wait();
      starts[at] = NowSeconds();
      for (int i = 0; i < each && NowSeconds() < phaseEnd; ++i) {
        const double start = NowSeconds();
        if (client.Get(kDevicesPath, token, kRequestTimeout) == 200) {
          times[at].push_back((NowSeconds() - start) * 1000);
        } else {
          ++failed;
        }
      }
      ends[at] = NowSeconds();
    });
  }
  for (std::thread& thread : threads) thread.join();
  LoadFigures figures;
  for (const auto& some : times) figures.ms.insert(figures.ms.end(), some.begin(), some.end());
  figures.failed = failed;
  figures.seconds =
      *std::max_element(ends.begin(), ends.end()) - *std::min_element(starts.begin(), starts.end());
  figures.firstMaxMs = *std::max_element(firsts.begin(), firsts.end());
  return figures;
}

std::string Ratio(double zentrel, double baseline) {
  return baseline > 0 ? Format("%.2f", zentrel / baseline) : "";
}

// The devices online, counted from the server's own list; -1 when it gave none.
int OnlineDevices(HttpClient& client, const std::string& token, std::string* body) {
  if (client.Get(kDevicesPath, token, Millis(10000), body) != 200) return -1;
  const auto list = nlohmann::json::parse(*body, nullptr, false);
  if (list.is_discarded() || !list.contains("devices") || !list["devices"].is_array()) return -1;
  int online = 0;
  for (const auto& device : list["devices"]) online += device.value("status", "") == "online";
  return online;
}

std::string MacKey(const sim::DeviceState& device) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", device.macAddress[0],
                device.macAddress[1], device.macAddress[2], device.macAddress[3],
                device.macAddress[4], device.macAddress[5]);
  return text;
}

void AddLoadRows(Report& report, int clients, const LoadFigures& server, const LoadFigures* nginx) {
  const std::string who = std::to_string(clients) + (clients == 1 ? " client" : " clients");
  const double serverP99 = Percentile(server.ms, 0.99);
  const double nginxP99 = nginx ? Percentile(nginx->ms, 0.99) : 0;
  auto base = [&](const std::string& text) { return nginx ? text : std::string("-"); };
  report.Add({"GET devices, " + who + ": requests a second", Format("%.0f", server.PerSecond()),
              base(Format("%.0f", nginx ? nginx->PerSecond() : 0)),
              Ratio(server.PerSecond(), nginx ? nginx->PerSecond() : 0),
              std::to_string(server.ms.size()) + " answers, " + std::to_string(server.failed) +
                  " failed"});
  report.Add({"GET devices, " + who + ": p50 ms", Format("%.1f", Percentile(server.ms, 0.5)),
              base(Format("%.1f", nginx ? Percentile(nginx->ms, 0.5) : 0)), "", ""});
  report.Add({"GET devices, " + who + ": p99 ms", Format("%.1f", serverP99),
              base(Format("%.1f", nginxP99)), Ratio(serverP99, nginxP99),
              clients == 50 ? "under 50" : ""});
  report.Add({"GET devices, " + who + ": slowest first request ms",
              Format("%.1f", server.firstMaxMs),
              base(Format("%.1f", nginx ? nginx->firstMaxMs : 0)), "", ""});
}

}  // namespace
}  // namespace zentrel::bench

int main() {
  using namespace zentrel;
  using namespace zentrel::bench;
  signal(SIGPIPE, SIG_IGN);
  std::string loads = "start " + Format("%.1f", LoadAverage());

  // The bench holds well over a thousand sockets (the devices' listeners
  // and the clients); the server gets the limit this process was given.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const long serverOpenFiles = static_cast<long>(files.rlim_cur);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const std::string folder = (std::filesystem::temp_directory_path() /
                              ("zentrel-server-bench-" + std::to_string(getpid())))
                                 .string();
  std::filesystem::create_directories(folder);

  sim::SimConfig simConfig;
  simConfig.tcpPort = 0;
  simConfig.udpPort = 0;
  sim::Simulator simulator(simConfig);
  const uint8_t base[4] = {127, 0, 1, 1};
  for (const auto& device : sim::MakeDeviceSet(kTransmitters, kReceivers, base))
    simulator.AddDevice(device);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  ServerProcess server;
  if (!server.Start(folder, simulator.Config(), serverOpenFiles, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    simulator.Stop();
    std::filesystem::remove_all(folder);
    return 1;
  }
  const std::string& token = server.token;
  Report report;

  // Every device online, as the server's list says.
  std::string devicesBody;
  {
    HttpClient client(server.httpPort);
    const double start = NowSeconds();
    int online = -1;
    while (NowSeconds() - start < 180) {
      online = OnlineDevices(client, token, &devicesBody);
      if (online == kTransmitters + kReceivers) break;
      Sleep(0.5);
    }
    report.Add({"devices online after start (s)", Format("%.1f", NowSeconds() - start), "", "",
                std::to_string(online) + " of 1000"});
    // A fresh copy, taken with the fleet settled, is what nginx serves.
    client.Get(kDevicesPath, token, Millis(10000), &devicesBody);
  }
  report.Add({"devices list (kB)", Format("%.0f", static_cast<double>(devicesBody.size()) / 1000),
              "", "", ""});
  report.Add({"server idle: VmRSS MiB / threads",
              Format("%.1f", MiB(StatusField(server.pid, "VmRSS:"))) + " / " +
                  std::to_string(StatusField(server.pid, "Threads:")),
              "", "", ""});

  // 1. The device list with 1 and 50 clients, the server and nginx in turn.
  NginxYardstick nginx;
  const bool withNginx = nginx.Start(folder + "/nginx", kDevicesPath, devicesBody, &error);
  if (!withNginx) std::fprintf(stderr, "no yardstick: %s; its rows are skipped\n", error.c_str());
  for (int clients : {1, 50}) {
    const int each = clients == 1 ? 300 : 30;
    const LoadFigures ours = RunLoad(server.httpPort, token, clients, each);
    LoadFigures theirs;
    if (withNginx) theirs = RunLoad(static_cast<uint16_t>(nginx.Port()), token, clients, each);
    AddLoadRows(report, clients, ours, withNginx ? &theirs : nullptr);
  }
  loads += ", GETs " + Format("%.1f", LoadAverage());
  report.Add({"after the GETs: VmRSS MiB", Format("%.1f", MiB(StatusField(server.pid, "VmRSS:"))),
              withNginx ? Format("%.1f", MiB(StatusField(nginx.Pid(), "VmRSS:"))) : "-", "",
              "under 64"});
  report.Add({"after the GETs: VmHWM MiB (peak)",
              Format("%.1f", MiB(StatusField(server.pid, "VmHWM:"))),
              withNginx ? Format("%.1f", MiB(StatusField(nginx.Pid(), "VmHWM:"))) : "-", "", ""});
  report.Add({"after the GETs: threads", std::to_string(StatusField(server.pid, "Threads:")),
              withNginx ? std::to_string(StatusField(nginx.Pid(), "Threads:")) : "-", "", ""});
  nginx.Stop();

  // 2. A device's change to a stream subscriber: the server finds it at its
  // next status poll, so the changes are spread over the poll's period.
  {
    constexpr int kSamples = 5;
    constexpr int kChanged = 49;  // TX-50: no receiver follows it, one event
    const std::string key = MacKey(simulator.State(kChanged));
    StreamReader stream;
    const int status = stream.Open(server.httpPort, kStreamPath, token, Millis(10000));
    std::vector<double> ms;
    for (int i = 0; status == 200 && i < kSamples; ++i) {
      Sleep(kPollEverySeconds * (i + 0.5) / kSamples);
      const double changed = NowSeconds();
      simulator.ModifyState(kChanged, [](sim::DeviceState& device) {
        device.hdcpMode = device.hdcpMode == 0 ? 1 : 0;
      });
      if (stream.WaitFor({"event: status", key}, Millis(3000 * kPollEverySeconds)))
        ms.push_back((NowSeconds() - changed) * 1000);
    }
    report.Add({"device change to stream event: median ms",
                status == 200 ? Format("%.0f", Percentile(ms, 0.5)) : "-", "", "",
                std::to_string(ms.size()) + " of " + std::to_string(kSamples) + " seen; min " +
                    Format("%.0f", Percentile(ms, 0)) + ", max " +
                    Format("%.0f", Percentile(ms, 1)) + "; polls every " +
                    std::to_string(kPollEverySeconds) + " s" +
                    (status == 200 ? "" : "; stream answered " + std::to_string(status))});
  }

  // 3. 1000 idle event streams and 200 idle control connections at once.
  {
    HeldStreams streams;
    streams.Open(server.httpPort, kStreamPath, token, 1000, Millis(30000));
    HeldSockets control;
    control.Open(server.controlPort, 200, Millis(30000));
    // Connections beyond a short listen backlog are taken in only after the
    // kernel's SYN-ACK retry: the figures wait until the server's threads
    // stop growing (and for refusals to arrive).
    long threads = StatusField(server.pid, "Threads:");
    for (int same = 0, round = 0; same < 4 && round < 30; ++round) {
      Sleep(0.5);
      const long now = StatusField(server.pid, "Threads:");
      same = now == threads ? same + 1 : 0;
      threads = now;
    }
    report.Add({"event streams held of 1000", std::to_string(streams.Held()), "", "",
                std::to_string(streams.Refused()) + " refused, " +
                    std::to_string(streams.Unanswered()) + " unanswered in 30 s"});
    // Not refused is not yet taken in: one left in the kernel's queue is
    // quiet too (a server with a thread per connection shows those taken
    // in by its threads).
    report.Add({"control connections not refused, of 200", std::to_string(control.Quiet()), "", "",
                std::to_string(control.Connected()) + " connected"});
    report.Add({"with them held: VmRSS MiB", Format("%.1f", MiB(StatusField(server.pid, "VmRSS:"))),
                "", "", "under 96"});
    report.Add({"with them held: threads", std::to_string(StatusField(server.pid, "Threads:")), "",
                "", ""});
    loads += ", streams " + Format("%.1f", LoadAverage());
    streams.Close();
    control.Close();
  }
  Sleep(3);  // the server notices the streams went

  // 4. Slow headers: 140 connections trickle a request's bytes, one every
  // 1.5 s, while a monitor asks /healthz every 100 ms on a new connection.
  {
    constexpr int kSlow = 140;
    constexpr int kProbes = 100;
    constexpr Millis kProbeTimeout{2000};
    HeldSockets slow;
    slow.Open(server.httpPort, kSlow, Millis(10000));
    const std::string bytes = RequestBytes("/healthz");
    std::atomic<bool> done{false};
    std::atomic<int> stillOpen{slow.Connected()};
    std::thread trickle([&] {
      for (size_t i = 0; i < bytes.size() && !done; ++i) {
        stillOpen = slow.SendToEach(bytes[i]);
        for (int wait = 0; wait < 15 && !done; ++wait) Sleep(0.1);
      }
    });
    std::vector<double> ms;
    int unanswered = 0;
    const double start = NowSeconds();
    for (int i = 0; i < kProbes; ++i) {
      const double due = start + 0.1 * i;
      if (due > NowSeconds()) Sleep(due - NowSeconds());
      HttpClient probe(server.httpPort);
      const double asked = NowSeconds();
      if (probe.Get("/healthz", "", kProbeTimeout) == 200) {
        ms.push_back((NowSeconds() - asked) * 1000);
      } else {
        ++unanswered;
      }
    }
    done = true;
    trickle.join();
    // A connection the server gave up on has its close (or an answer)
    // waiting; a send alone sees that only a round later.
    stillOpen = slow.Quiet();
    loads += ", slow headers " + Format("%.1f", LoadAverage());
    report.Add({"slow headers: /healthz p50 ms", Format("%.1f", Percentile(ms, 0.5)), "", "",
                "under 100"});
    report.Add({"slow headers: /healthz p99 ms", Format("%.1f", Percentile(ms, 0.99)), "", "",
                "under 100"});
    report.Add({"slow headers: /healthz unanswered in 2 s", std::to_string(unanswered), "", "",
                "of " + std::to_string(kProbes) + "; " + std::to_string(stillOpen.load()) + " of " +
                    std::to_string(slow.Connected()) + " slow ones still held"});
    slow.Close();
  }

  // CPU while watching at the default poll, nothing asked.
  {
    constexpr double kWatch = 30;
    const double cpuBefore = ProcessCpuSeconds(server.pid);
    const double wallBefore = NowSeconds();
    Sleep(kWatch);
    const double cpu =
        (ProcessCpuSeconds(server.pid) - cpuBefore) / (NowSeconds() - wallBefore) * 100;
    report.Add({"CPU while watching, 30 s (% of a core)", Format("%.1f", cpu), "", "", "under 5"});
    report.Add({"at the end: VmRSS MiB / threads",
                Format("%.1f", MiB(StatusField(server.pid, "VmRSS:"))) + " / " +
                    std::to_string(StatusField(server.pid, "Threads:")),
                "", "", ""});
  }
  loads += ", end " + Format("%.1f", LoadAverage());
  report.Add({"load average (1 min)", loads, "", "", ""});
  report.Add({"server's open-files limit", std::to_string(serverOpenFiles), "", "", ""});

  server.Stop();
  simulator.Stop();
  std::filesystem::remove_all(folder);
  report.Print();
  return 0;
}
