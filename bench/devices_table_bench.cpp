// The Devices tab's table at 1000 simulated devices: reading them through
// the fleet runner, filling the model, sorting and filtering through the
// proxy.  Run offscreen; figures reported, never asserted.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "console/devices_table_model.h"
#include "devices/fleet_inventory.h"
#include "devices/link_session.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/link_config.h"
#include "sim/simulator.h"

using namespace zentrel;
using namespace zentrel::bench;

// Puts 1000 simulated devices on loopback, scans for them, reads their inventory, and then times
// the table's model, proxy and view on the rows that came back. The link and the simulator are
// shut down before the table is built, so the table timings contain no device traffic. Filling is
// timed once; sorting and filtering go through repeated rounds. Rows collect in one report that is
// printed at the end, and the exit code is 1 only when the simulator cannot start.
int main(int argc, char** argv) {
  // Must run before QApplication is constructed, because Qt picks its platform plugin there. A
  // value already set by the caller is kept.
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  Report report;
  const uint8_t base[4] = {127, 0, 4, 1};
  sim::SimConfig config;
  // Port 0 means any free port; the ports really in use are read back from simulator.Config()
  // after Start.
  config.tcpPort = 0;
  config.udpPort = 0;
  sim::Simulator simulator(config);
  for (const auto& device : sim::MakeDeviceSet(200, 800, base)) simulator.AddDevice(device);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  LinkSession link(
      LoopbackLinkConfig(simulator.Config().tcpPort, simulator.Config().udpPort, LogSink::None));
  // The registry is shared by the whole process and keeps transmitters (1) and receivers (0)
  // apart, so each kind is cleared and fetched by its own call.
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  DeviceScan(kScanAllKinds, 1000);
  DeviceArray transmitters{nullptr, 0};
  DeviceArray receivers{nullptr, 0};
  DeviceInfoGetAll(1, &transmitters);
  DeviceInfoGetAll(0, &receivers);
  std::vector<InventoryDevice> devices = InventoryFromScan(transmitters, receivers);
  DeviceArrayFree(&transmitters);
  DeviceArrayFree(&receivers);
  // Taken from the scan and shown in the first row's label, so a scan that missed devices is
  // visible beside its time.
  const size_t found = devices.size();

  double start = NowSeconds();
  // At the bound the Devices tab reads with.
  ReadInventory(&devices, kFleetReadParallel, nullptr, nullptr);
  // Stops the clock before the link and simulator close, which keeps their shutdown out of the
  // figure.
  const double read = NowSeconds() - start;
  link.Close();
  simulator.Stop();

  DevicesTableModel model;
  DevicesFilterModel proxy;
  proxy.setSourceModel(&model);
  QTableView view;
  ConfigureDevicesTable(&view, &proxy);
  view.resize(1200, 800);
  view.show();

  start = NowSeconds();
  model.SetDevices(devices);
  view.resizeColumnsToContents();
  // Delivers the queued layout and paint events; the repaint after it draws at once, so the
  // drawing falls inside the measured time.
  app.processEvents();
  view.repaint();
  const double fill = NowSeconds() - start;

  // The model's work alone, and the same with the view's redraw; each the
  // median of five rounds (the rounds repeat the whole sequence, so that
  // every step starts from the same table).
  struct Timing {
    std::vector<double> work;
    std::vector<double> drawn;
  };
  // Both figures count from the same begin, so the drawn time includes the work time and is never
  // the smaller one.
  auto timed = [&](Timing& timing, auto work) {
    const double begin = NowSeconds();
    work();
    timing.work.push_back(NowSeconds() - begin);
    app.processEvents();
    view.repaint();
    timing.drawn.push_back(NowSeconds() - begin);
  };
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Five sorted values give index 2, the middle one. The list must not be empty.
    return values[values.size() / 2];
  };
  Timing sortIp, sortName, filter, unfilter;
  int filtered = 0;
  for (int round = 0; round < 5; ++round) {
    timed(sortIp,
          [&] { view.sortByColumn(static_cast<int>(InventoryColumn::Ip), Qt::DescendingOrder); });
    timed(sortName,
          [&] { view.sortByColumn(static_cast<int>(InventoryColumn::Name), Qt::AscendingOrder); });
    timed(filter, [&] { proxy.SetFilterText(QStringLiteral("RX-05")); });
    // Has to be read while the filter is still set, since the next step brings all rows back.
    filtered = proxy.rowCount();
    timed(unfilter, [&] { proxy.SetFilterText(QString()); });
  }
  auto add = [&](const std::string& what, const Timing& timing) {
    report.Add({what + " (with the redraw), median of 5",
                Format("%.1f ms", median(timing.work) * 1000),
                Format("%.1f ms", median(timing.drawn) * 1000), "", "< 100 ms"});
  };

  report.Add(
      {Format("devices found and read through the runner (%.0f)", static_cast<double>(found)),
       Format("%.1f s", read), "", "", "< 30 s"});
  report.Add(
      {"table filled and drawn (1000 rows)", Format("%.0f ms", fill * 1000), "", "", "< 1000 ms"});
  add("sort by IP, descending", sortIp);
  add("sort by name", sortName);
  add(Format("filter \"RX-05\", %.0f rows left", static_cast<double>(filtered)), filter);
  add("filter cleared", unfilter);
  report.Print();
  return 0;
}
