// The Devices tab against simulated devices: the table, its conflicts and
// summary, sorting and the filter, the routing matrix (a route and a failed
// one), the export, and the open-on-setup-page request.
//
// With ZENTREL_SCREENSHOT_DIR set, the tab is saved there as PNG pictures
// (run under a real display or Xvfb to look at it).
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "console/devices_page.h"
#include "console/devices_table_model.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "console_devices/devices_test_support.h"
#include "support/sim_fixture.h"

using namespace zentrel;
using namespace zentrel::test;

namespace {

bool Fill(DevicesPage& page, int expected) {
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  DeviceScan(kScanAllKinds, 1000);
  page.Refresh();
  return QTest::qWaitFor([&] { return !page.Busy() && page.Model()->rowCount() == expected; }, 60000);
}

QString CellText(QAbstractItemModel* model, int row, InventoryColumn column) {
  return model->data(model->index(row, static_cast<int>(column))).toString();
}

}  // namespace

class DevicesPageTest : public QObject {
  Q_OBJECT
 private slots:
  void TableShowsEveryDeviceWithConflictsMarkedAndCounted();
  void SortsByValueAndFilters();
  void MatrixRoutesAndShowsAFailure();
  void ExportWritesCsvAndJson();
  void DoubleClickAsksForTheSetupPage();
  void TwoHundredDevices();
  void SaveAndRestoreSettingsWithTheDifferencesFirst();
};

void DevicesPageTest::TableShowsEveryDeviceWithConflictsMarkedAndCounted() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(4, 8)));
  for (int i = 0; i < 12; ++i) {
    // Transmitters groups 1, 2, 3, 3 (TX-04 shares 3); receivers 1, 2, 3, 4, 1, 2, 3, 77
    // (4 and 77 without a transmitter).
    const uint16_t group = i < 4 ? static_cast<uint16_t>(i == 3 ? 3 : i + 1)
                                 : static_cast<uint16_t>(i == 11 ? 77 : (i - 4) % 4 + 1);
    loopback.Sim().ModifyState(i, [group](sim::DeviceState& s) { s.groupId = group; });
  }
  sim::Faults silent;
  silent.dropRequests = 1000;
  loopback.Sim().SetFaults(10, silent);  // RX-07

  DevicesPage page;
  page.resize(1100, 700);
  page.show();
  QVERIFY(Fill(page, 12));
  DevicesTableModel* model = page.Model();
  QCOMPARE(CellText(model, 0, InventoryColumn::Kind), QStringLiteral("tx"));
  QCOMPARE(CellText(model, 0, InventoryColumn::Name), QStringLiteral("TX-01"));
  QCOMPARE(CellText(model, 0, InventoryColumn::Ip), QStringLiteral("127.0.1.1"));
  QCOMPARE(CellText(model, 0, InventoryColumn::Mac), QStringLiteral("02547F000101"));
  QCOMPARE(CellText(model, 0, InventoryColumn::Lan), QStringLiteral("Link Up"));
  QCOMPARE(CellText(model, 4, InventoryColumn::TxName), QStringLiteral("TX-01"));
  QCOMPARE(CellText(model, 10, InventoryColumn::Status), QStringLiteral("no-answer"));
  QCOMPARE(CellText(model, 10, InventoryColumn::Group), QStringLiteral("-"));

  // Marked rows: a colour and a tooltip that says why; clean rows neither.
  const QModelIndex silentRow = model->index(10, 0);
  QVERIFY(model->data(silentRow, Qt::BackgroundRole).isValid());
  QVERIFY(model->data(silentRow, Qt::ToolTipRole).toString().contains(QStringLiteral("did not answer")));
  QVERIFY(model->data(model->index(3, 0), Qt::ToolTipRole).toString().contains(QStringLiteral("share group ID 3")));
  QVERIFY(model->data(model->index(11, 0), Qt::ToolTipRole).toString().contains(QStringLiteral("which no transmitter has")));
  QVERIFY(!model->data(model->index(0, 0), Qt::BackgroundRole).isValid());
  QVERIFY(!model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
  QCOMPARE(page.SummaryText(),
           QStringLiteral("12 devices (4 Tx, 8 Rx); 4 warnings: 1 shared-group, 2 no-transmitter, 1 no-answer"));
  SaveScreenshot(page, QStringLiteral("devices-4tx-8rx.png"));
}

void DevicesPageTest::SortsByValueAndFilters() {
  // Twelve devices: addresses 127.0.1.1 to 127.0.1.12, where text order would
  // put .10 before .2.
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(2, 10)));
  DevicesPage page;
  QVERIFY(Fill(page, 12));
  QSortFilterProxyModel* proxy = page.Proxy();
  page.Table()->sortByColumn(static_cast<int>(InventoryColumn::Ip), Qt::DescendingOrder);
  QCOMPARE(CellText(proxy, 0, InventoryColumn::Ip), QStringLiteral("127.0.1.12"));
  QCOMPARE(CellText(proxy, 1, InventoryColumn::Ip), QStringLiteral("127.0.1.11"));
  QCOMPARE(CellText(proxy, 11, InventoryColumn::Ip), QStringLiteral("127.0.1.1"));
  page.Table()->sortByColumn(static_cast<int>(InventoryColumn::Name), Qt::AscendingOrder);
  QCOMPARE(CellText(proxy, 0, InventoryColumn::Name), QStringLiteral("RX-01"));

  page.Proxy()->SetFilterText(QStringLiteral("rx-0"));  // RX-01 to RX-09, not RX-10
  QCOMPARE(proxy->rowCount(), 9);
  page.Proxy()->SetFilterText(QStringLiteral(" 127.0.1.12 "));
  QCOMPARE(proxy->rowCount(), 1);
  QCOMPARE(CellText(proxy, 0, InventoryColumn::Name), QStringLiteral("RX-10"));
  page.Proxy()->SetFilterText(QString());
  QCOMPARE(proxy->rowCount(), 12);

  // Clearing a filter brings every row back in the order chosen, and the
  // row selected before is still the one selected.
  page.Table()->selectRow(4);
  QCOMPARE(CellText(proxy, 4, InventoryColumn::Name), QStringLiteral("RX-05"));
  page.Proxy()->SetFilterText(QStringLiteral("rx-05"));
  QCOMPARE(proxy->rowCount(), 1);
  page.Proxy()->SetFilterText(QString());
  QCOMPARE(proxy->rowCount(), 12);
  const QStringList names = {"RX-01", "RX-02", "RX-03", "RX-04", "RX-05", "RX-06",
                             "RX-07", "RX-08", "RX-09", "RX-10", "TX-01", "TX-02"};
  for (int row = 0; row < 12; ++row) QCOMPARE(CellText(proxy, row, InventoryColumn::Name), names[row]);
  const QModelIndexList selected = page.Table()->selectionModel()->selectedRows();
  QCOMPARE(selected.size(), 1);
  QCOMPARE(selected[0].row(), 4);
}

void DevicesPageTest::MatrixRoutesAndShowsAFailure() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(2, 2)));
  loopback.Sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 10; });
  loopback.Sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 20; });
  loopback.Sim().ModifyState(2, [](sim::DeviceState& s) { s.groupId = 10; });
  loopback.Sim().ModifyState(3, [](sim::DeviceState& s) { s.groupId = 10; });
  DevicesPage page;
  QVERIFY(Fill(page, 4));
  QTableWidget* matrix = page.Matrix();
  QCOMPARE(matrix->rowCount(), 2);
  QCOMPARE(matrix->columnCount(), 2);
  QCOMPARE(matrix->item(0, 0)->text(), QStringLiteral("\u25CF"));
  QCOMPARE(matrix->item(0, 1)->text(), QString());

  // RX-01 to TX-02: written, read back, the mark moves.
  page.RouteCell(0, 1);
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Routed")); }, 30000));
  QCOMPARE(loopback.Sim().State(2).groupId, 20);
  QCOMPARE(matrix->item(0, 0)->text(), QString());
  QCOMPARE(matrix->item(0, 1)->text(), QStringLiteral("\u25CF"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::Group), QStringLiteral("20"));

  // A receiver that refuses: the failure is said, the matrix stays.
  sim::Faults refuse;
  refuse.answerCode = 0xFFFF;
  loopback.Sim().SetFaults(3, refuse);
  page.RouteCell(1, 1);
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Route failed")); }, 30000));
  QVERIFY(page.StatusText().contains(QStringLiteral("writing group ID 20 to receiver 127.0.1.4")));
  QCOMPARE(matrix->item(1, 0)->text(), QStringLiteral("\u25CF"));
  QCOMPARE(matrix->item(1, 1)->text(), QString());
}

void DevicesPageTest::ExportWritesCsvAndJson() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 2)));
  DevicesPage page;
  QVERIFY(Fill(page, 3));
  QTemporaryDir dir;
  QVERIFY(page.ExportTo(dir.filePath(QStringLiteral("d.csv"))));
  QVERIFY(page.ExportTo(dir.filePath(QStringLiteral("d.json"))));
  QFile csv(dir.filePath(QStringLiteral("d.csv")));
  QVERIFY(csv.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = csv.readAll().split('\n');
  QCOMPARE(lines.size(), 5);  // header, three rows, the empty rest after the last line end
  QVERIFY(lines[0].startsWith("kind,name,ip,mac,group,version"));
  QVERIFY(lines[1].startsWith("tx,TX-01,127.0.1.1,02547F000101,"));
  QFile json(dir.filePath(QStringLiteral("d.json")));
  QVERIFY(json.open(QIODevice::ReadOnly));
  const QByteArray text = json.readAll();
  QVERIFY(text.contains("\"devices\""));
  QVERIFY(text.contains("\"warnings\""));
  QVERIFY(text.contains("\"RX-02\""));
  QVERIFY(!page.ExportTo(dir.filePath(QStringLiteral("missing/d.csv"))));
}

void DevicesPageTest::DoubleClickAsksForTheSetupPage() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 1)));
  DevicesPage page;
  page.show();
  QVERIFY(Fill(page, 2));
  QSignalSpy spy(&page, &DevicesPage::OpenDeviceRequested);
  QTableView* table = page.Table();
  const QModelIndex index = table->model()->index(1, 1);
  emit table->doubleClicked(index);
  QCOMPARE(spy.count(), 1);
  QCOMPARE(spy.at(0).at(0).toBool(), false);
  QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("127.0.1.2"));
}

void DevicesPageTest::TwoHundredDevices() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(40, 160)));
  DevicesPage page;
  page.resize(1200, 800);
  page.show();
  QVERIFY(Fill(page, 200));
  QCOMPARE(page.Matrix()->rowCount(), 160);
  QCOMPARE(page.Matrix()->columnCount(), 40);
  QVERIFY(page.SummaryText().startsWith(QStringLiteral("200 devices (40 Tx, 160 Rx)")));
  SaveScreenshot(page, QStringLiteral("devices-200.png"));
}

void DevicesPageTest::SaveAndRestoreSettingsWithTheDifferencesFirst() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 2)));
  DevicesPage page;
  QVERIFY(Fill(page, 3));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("site.json"));
  QVERIFY(page.SaveSettingsTo(path));
  QVERIFY(page.StatusText().startsWith(QStringLiteral("Saved 3 devices")));

  loopback.Sim().ModifyState(2, [](sim::DeviceState& s) { s.groupId = 9; });
  QVERIFY(Fill(page, 3));
  QString differences;
  QVERIFY(page.PrepareRestore(path, &differences));
  QVERIFY2(differences.contains(QStringLiteral("group: 9 -> 0")), qPrintable(differences));
  QVERIFY2(differences.contains(QStringLiteral("RX-01 (127.0.1.2): no differences")), qPrintable(differences));
  QCOMPARE(loopback.Sim().State(2).groupId, 9);  // nothing written before the confirmation
  page.RunRestore();
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Restored")); }, 30000));
  QCOMPARE(page.StatusText(), QStringLiteral("Restored 3 of 3 devices"));
  QCOMPARE(loopback.Sim().State(2).groupId, 0);

  // A file that is not a backup is refused with its reason; nothing is prepared.
  QFile bad(dir.filePath(QStringLiteral("bad.json")));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  bad.write("{\"format\": \"zentrel-settings-backup\", \"version\": 9, \"devices\": []}");
  bad.close();
  QVERIFY(!page.PrepareRestore(bad.fileName(), &differences));
  QVERIFY(page.StatusText().contains(QStringLiteral("format version 9")));
}

QTEST_MAIN(DevicesPageTest)
#include "devices_page_test.moc"
