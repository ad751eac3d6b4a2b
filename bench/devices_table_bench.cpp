// The Devices tab's table at 1000 simulated devices: reading them through
// the fleet runner, filling the model, sorting and filtering through the
// proxy.  Run offscreen; figures reported, never asserted.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <cstdio>

#include "bench_report.h"
#include "devices/link_session.h"
#include "link/link_config.h"
#include "sim/simulator.h"
#include "console/devices_table_model.h"
#include "devices/fleet_inventory.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"

using namespace zentrel;
using namespace zentrel::bench;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  Report report;
  const uint8_t base[4] = {127, 0, 4, 1};
  sim::SimConfig config;
  config.tcpPort = 0;
  config.udpPort = 0;
  sim::Simulator simulator(config);
  for (const auto& device : sim::MakeDeviceSet(200, 800, base)) simulator.AddDevice(device);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  LinkSession link(LoopbackLinkConfig(simulator.Config().tcpPort, simulator.Config().udpPort, LogSink::None));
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
  const size_t found = devices.size();

  double start = NowSeconds();
  ReadInventory(&devices, kFleetDefaultParallel, nullptr, nullptr);
  const double read = NowSeconds() - start;
  link.Close();
  simulator.Stop();

  DevicesTableModel model;
  DevicesFilterModel proxy;
  proxy.setSourceModel(&model);
  QTableView view;
  view.setModel(&proxy);
  view.setSortingEnabled(true);
  view.resize(1200, 800);
  view.show();

  start = NowSeconds();
  model.SetDevices(devices);
  view.resizeColumnsToContents();
  app.processEvents();
  view.repaint();
  const double fill = NowSeconds() - start;

  // The model's work alone, and the same with the view's redraw.
  double drawn = 0;
  auto timed = [&](auto work) {
    const double begin = NowSeconds();
    work();
    const double done = NowSeconds() - begin;
    app.processEvents();
    view.repaint();
    drawn = NowSeconds() - begin;
    return done;
  };
  const double sortIp = timed([&] { view.sortByColumn(static_cast<int>(InventoryColumn::Ip), Qt::DescendingOrder); });
  const double sortIpDrawn = drawn;
  const double sortName = timed([&] { view.sortByColumn(static_cast<int>(InventoryColumn::Name), Qt::AscendingOrder); });
  const double sortNameDrawn = drawn;
  const double filter = timed([&] { proxy.SetFilterText(QStringLiteral("RX-05")); });
  const double filterDrawn = drawn;
  const int filtered = proxy.rowCount();
  const double unfilter = timed([&] { proxy.SetFilterText(QString()); });
  const double unfilterDrawn = drawn;

  report.Add({Format("devices found and read through the runner (%.0f)", static_cast<double>(found)),
              Format("%.1f s", read), "", "", "< 30 s"});
  report.Add({"table filled and drawn (1000 rows)", Format("%.0f ms", fill * 1000), "", "", "< 1000 ms"});
  report.Add({"sort by IP, descending (with the redraw)", Format("%.1f ms", sortIp * 1000),
              Format("%.1f ms", sortIpDrawn * 1000), "", "< 100 ms"});
  report.Add({"sort by name (with the redraw)", Format("%.1f ms", sortName * 1000),
              Format("%.1f ms", sortNameDrawn * 1000), "", "< 100 ms"});
  report.Add({Format("filter \"RX-05\", %.0f rows left (with the redraw)", filtered),
              Format("%.1f ms", filter * 1000), Format("%.1f ms", filterDrawn * 1000), "", "< 100 ms"});
  report.Add({"filter cleared (with the redraw)", Format("%.1f ms", unfilter * 1000),
              Format("%.1f ms", unfilterDrawn * 1000), "", "< 100 ms"});
  report.Print();
  return 0;
}
