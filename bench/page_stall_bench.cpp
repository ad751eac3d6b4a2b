// How long the GUI thread stops answering while the transmitter setup page
// reads a device: a live one, a silent one (it accepts the requests and never
// answers), and the pick of the live one that gives up the silent one's
// reads.  A timer of 1 ms on the GUI thread notes the longest gap between
// its ticks; a gap is the time the event loop could not run.  Offscreen;
// figures reported, never asserted.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench_report.h"
#include "console/control_ids.h"
#include "console/tx_setup_page.h"
#include "devices/link_session.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/link_config.h"
#include "sim/simulator.h"

using namespace zentrel;
using namespace zentrel::bench;

namespace {

constexpr int kRounds = 5;

// Runs the event loop until `done` holds or `limitMs` has passed; returns
// the longest gap between two ticks of a 1 ms timer meanwhile, in ms.
double LongestStall(QApplication& app, const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 longest = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  ticker.start();
  while (!done() && clock.elapsed() < limitMs) {
    app.processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const qint64 now = clock.nsecsElapsed();
  longest = std::max(longest, now - last);
  return static_cast<double>(longest) / 1e6;
}

// Picks a selector item as the operator does, from inside the event loop,
// so that the pick's own work on the GUI thread is part of the measure.
void PickLater(IPTV_Tx_SetupDlg& page, int item) {
  QTimer::singleShot(0, &page, [&page, item] {
    auto* selector = FindControl<QComboBox>(&page, page.Profile().selector);
    selector->setCurrentIndex(item);
    emit selector->activated(item);
  });
}

struct Figures {
  std::vector<double> live;
  std::vector<double> silent;
  std::vector<double> leave;  // the stall while the pick of the live one gives up the silent one
  std::vector<double> leaveTime;  // from that pick to the live device shown, ms
  std::vector<double> close;      // closing the page during a silent read, ms
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const uint8_t base[4] = {127, 0, 6, 1};
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  sim::Simulator simulator(config);
  for (const auto& device : sim::MakeDeviceSet(2, 0, base)) simulator.AddDevice(device);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  LinkSession link(
      LoopbackLinkConfig(simulator.Config().tcpPort, simulator.Config().udpPort, LogSink::None));
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  DeviceScan(kScanAllKinds, 1000);
  DeviceArray transmitters{nullptr, 0};
  DeviceInfoGetAll(1, &transmitters);
  const int found = transmitters.count;
  DeviceArrayFree(&transmitters);
  if (found != 2) {
    std::fprintf(stderr, "scan found %d transmitters, not 2\n", found);
    return 1;
  }
  // Silent from now on: the scan has found it.
  sim::Faults silent;
  silent.silent = true;
  simulator.SetFaults(0, silent);

  Figures figures;
  for (int round = 0; round < kRounds; ++round) {
    auto page = std::make_unique<IPTV_Tx_SetupDlg>();
    page->resize(700, 700);
    page->show();
    page->OnSetActive();
    app.processEvents();

    // The live device (item 1): its twelve reads, then the monitor starts.
    PickLater(*page, 1);
    figures.live.push_back(LongestStall(
        app, [&] { return page->SelectedIndex() == 1 && !page->Busy(); }, 20000));

    // The silent one (item 0): its first read waits; two seconds of it.
    PickLater(*page, 0);
    figures.silent.push_back(LongestStall(
        app, [] { return false; }, 2000));

    // The live one again: the silent reads are given up.
    QElapsedTimer leaving;
    leaving.start();
    PickLater(*page, 1);
    figures.leave.push_back(LongestStall(
        app, [&] { return page->SelectedIndex() == 1 && !page->Busy(); }, 20000));
    figures.leaveTime.push_back(static_cast<double>(leaving.elapsed()));

    // The silent one again, then the window closes during its read: the
    // page waits for its workers, so this is a stall by design.
    PickLater(*page, 0);
    LongestStall(
        app, [] { return false; }, 500);
    QElapsedTimer closing;
    closing.start();
    page->Shutdown();
    page.reset();
    figures.close.push_back(static_cast<double>(closing.elapsed()));
  }
  link.Close();
  simulator.Stop();

  Report report;
  auto row = [&](const char* measure, const std::vector<double>& values, const char* goal) {
    report.Add(
        {measure, Format("%.1f ms", Median(values)), Format("%.1f ms", Worst(values)), "", goal});
  };
  std::printf("%d rounds; columns: median, worst\n", kRounds);
  row("longest GUI stall, page reads a live device", figures.live, "< 50 ms");
  row("longest GUI stall, page reads a silent device (2 s of it)", figures.silent, "< 50 ms");
  row("longest GUI stall, picking the live one gives up the silent reads", figures.leave,
      "< 50 ms");
  row("that pick to the live device shown", figures.leaveTime, "about 1 s");
  row("closing the page during a silent read (waits for its workers)", figures.close, "about 1 s");
  report.Print();
  return 0;
}
