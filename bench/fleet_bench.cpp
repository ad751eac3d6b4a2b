// The settings of many devices, one after another against many at once
// (the fleet runner's default bound of 16, and its bound for reads, 64), with
// a tenth of them silent.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_setup.h"
#include "devices/fleet_runner.h"
#include "devices/read_plan.h"
#include "link/command_exchange.h"

namespace zentrel::bench {

namespace {

constexpr int kDevices = 1000;
constexpr int kSilentEvery = 10;  // 100 of 1000

bool Silent(int index) { return index % kSilentEvery == kSilentEvery - 1; }

int ReadSettings(const sim::Simulator& simulator, int index) {
  TxSettings settings;
  const sim::DeviceState state = simulator.State(index);
  const ReadReport report =
      ReadDeviceSettings(state.record.deviceIp, &settings, ReadMode::GiveUpIfFirstUnanswered);
  return report.Complete() ? 0 : -1;
}

struct FleetFigures {
  double seconds = 0;
  int complete = 0;
};

// `reads`: FleetRead, which starts another worker for each one held by a
// silent device; otherwise FleetRun's fixed bound.
FleetFigures RunFleet(const sim::Simulator& simulator, int parallel, bool reads) {
  std::atomic<int> complete{0};
  const double start = NowSeconds();
  (reads ? FleetRead : FleetRun)(
      kDevices, parallel,
      [&](int index, const FleetCancel&) {
        // Each device on a worker thread of its own, beside the others.
        ConcurrentTransactionScope scope;
        const int result = ReadSettings(simulator, index);
        if (result == 0) ++complete;
        return result;
      },
      nullptr, nullptr);
  return {NowSeconds() - start, complete.load()};
}

}  // namespace

void RunFleetBench(Report& report) {
  const uint8_t base[4] = {127, 0, 8, 1};
  auto simulator = StartLoopback(sim::MakeDeviceSet(kDevices, 0, base));
  if (!simulator) return;
  for (int index = 0; index < kDevices; ++index) {
    if (!Silent(index)) continue;
    sim::Faults faults;
    faults.silent = true;
    simulator->SetFaults(index, faults);
  }
  // One after another: the 900 live devices measured on a sample of 100 and
  // the silent ones on 2, both scaled (the whole would take a quarter of an
  // hour, 100 silent devices at one answer window each).
  double liveSeconds = 0;
  int liveMeasured = 0;
  double silentSeconds = 0;
  int silentMeasured = 0;
  for (int index = 0; index < kDevices && (liveMeasured < 100 || silentMeasured < 2); ++index) {
    const bool silent = Silent(index);
    if (silent ? silentMeasured >= 2 : liveMeasured >= 100) continue;
    const double start = NowSeconds();
    ReadSettings(*simulator, index);
    (silent ? silentSeconds : liveSeconds) += NowSeconds() - start;
    ++(silent ? silentMeasured : liveMeasured);
  }
  const double serial = liveSeconds / liveMeasured * (kDevices - kDevices / kSilentEvery) +
                        silentSeconds / silentMeasured * (kDevices / kSilentEvery);
  report.Add({"settings of 1000 devices (100 silent), one after another (scaled from 100 + 2)",
              Format("%.0f s", serial), "", "", ""});
  for (int parallel : {kFleetDefaultParallel, kFleetReadParallel}) {
    const FleetFigures figures = RunFleet(*simulator, parallel, false);
    report.Add({"settings of 1000 devices (100 silent), fleet runner, " + std::to_string(parallel) +
                    " at once",
                Format("%.1f s", figures.seconds), Format("%.0f complete", figures.complete),
                Format("%.3f", figures.seconds / serial), "<= 0.100 and < 30 s"});
  }
  // What the inventory and the server's reads use: the floor is one answer
  // window (about 10 s), paid by the silent devices side by side.
  const FleetFigures figures = RunFleet(*simulator, kFleetReadParallel, true);
  report.Add({"the same through FleetRead, " + std::to_string(kFleetReadParallel) + " at first",
              Format("%.1f s", figures.seconds), Format("%.0f complete", figures.complete),
              Format("%.3f", figures.seconds / serial), "<= 13 s"});
  StopLoopback(simulator);
}

}  // namespace zentrel::bench
