// The Devices tab against simulated devices: the table, its conflicts and
// summary, sorting and the filter (with the matrix and the export following
// it), the routing matrix (a route and a failed one, every column agreeing
// afterwards and after a live poll), the keyboard's way through the tab, the
// export, restore's differences, the live poll stopping while the tab is
// hidden, and the open-on-setup-page request.
//
// With ZENTREL_SCREENSHOT_DIR set, the tab is saved there as PNG pictures
// (run under a real display or Xvfb to look at it).
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "commands/rx_commands.h"
#include "console/devices_page.h"
#include "console/devices_table_model.h"
#include "console_devices/devices_test_support.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "support/sim_fixture.h"

using namespace zentrel;
using namespace zentrel::test;

namespace {

bool Fill(DevicesPage& page, int expected) {
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  DeviceScan(kScanAllKinds, 1000);
  page.Refresh();
  return QTest::qWaitFor([&] { return !page.Busy() && page.Model()->rowCount() == expected; },
                         60000);
}

QString CellText(QAbstractItemModel* model, int row, InventoryColumn column) {
  return model->data(model->index(row, static_cast<int>(column))).toString();
}

size_t RequestsTo(Loopback& loopback, int devices) {
  size_t count = 0;
  for (int i = 0; i < devices; ++i) count += loopback.Sim().Requests(i).size();
  return count;
}

// The shown window gets the keyboard, as a user's would.
bool ShowActive(QWidget& widget) {
  widget.show();
  widget.activateWindow();
  QApplication::setActiveWindow(&widget);
  return QTest::qWaitForWindowActive(&widget);
}

}  // namespace

class DevicesPageTest : public QObject {
  Q_OBJECT
 private slots:
  void TableShowsEveryDeviceWithConflictsMarkedAndCounted();
  void SortsByValueAndFilters();
  void MatrixRoutesAndShowsAFailure();
  void LivePollKeepsGroupTxAndMatrixTogether();
  void KeyboardMovesThroughTheTabAndRoutes();
  void FilterCountsAndTheMatrixAndExportFollowIt();
  void LiveRefreshStopsWhileTheTabIsHidden();
  void ExportWritesCsvAndJson();
  void DoubleClickAsksForTheSetupPage();
  void TwoHundredDevices();
  void SaveAndRestoreSettingsWithTheDifferencesFirst();
  void RestoreWritesNothingToADeviceOfAnotherKind();
  void ARunningRestoreIsWorkUnderWay();
  void ARestoreThatFailsSaysHowFarItGot();
  void FilesThatCannotBeUsedAreRefusedWithTheirReason();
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
  QVERIFY(model->data(silentRow, Qt::ToolTipRole)
              .toString()
              .contains(QStringLiteral("did not answer")));
  QVERIFY(model->data(model->index(3, 0), Qt::ToolTipRole)
              .toString()
              .contains(QStringLiteral("share group ID 3")));
  QVERIFY(model->data(model->index(11, 0), Qt::ToolTipRole)
              .toString()
              .contains(QStringLiteral("which no transmitter has")));
  QVERIFY(!model->data(model->index(0, 0), Qt::BackgroundRole).isValid());
  QVERIFY(!model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
  QCOMPARE(
      page.SummaryText(),
      QStringLiteral(
          "12 devices (4 Tx, 8 Rx); 4 warnings: 1 shared-group, 2 no-transmitter, 1 no-answer"));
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
  for (int row = 0; row < 12; ++row)
    QCOMPARE(CellText(proxy, row, InventoryColumn::Name), names[row]);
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

  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::TxIp), QStringLiteral("127.0.1.1"));

  // RX-01 to TX-02: written, read back, the mark moves, and the columns
  // that follow from the route (the transmitter followed) move with it.
  page.RouteCell(0, 1);
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Routed")); },
      30000));
  QCOMPARE(page.StatusText(),
           QStringLiteral("Routed RX-01 (127.0.1.3) to TX-02 (127.0.1.2), group ID 20."));
  QCOMPARE(loopback.Sim().State(2).groupId, 20);
  QCOMPARE(matrix->item(0, 0)->text(), QString());
  QCOMPARE(matrix->item(0, 1)->text(), QStringLiteral("\u25CF"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::Group), QStringLiteral("20"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::TxIp), QStringLiteral("127.0.1.2"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::TxName), QStringLiteral("TX-02"));
  QVERIFY(!page.SummaryText().contains(QStringLiteral("no-transmitter")));

  // A receiver that refuses: the failure is said, the matrix stays.
  sim::Faults refuse;
  refuse.answerCode = 0xFFFF;
  loopback.Sim().SetFaults(3, refuse);
  page.RouteCell(1, 1);
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Route failed")); },
      30000));
  QVERIFY(page.StatusText().contains(QStringLiteral("writing group ID 20 to receiver 127.0.1.4")));
  QVERIFY(page.StatusText().contains(QStringLiteral("RX-02 (127.0.1.4) to TX-02 (127.0.1.2)")));
  QCOMPARE(matrix->item(1, 1)->text(), QString());
  // The receiver is read again after the failure; refusing every request,
  // its group is unknown, and the table and the matrix both say so.
  QCOMPARE(matrix->item(1, 0)->text(), QString());
  QCOMPARE(CellText(page.Model(), 3, InventoryColumn::Group), QStringLiteral("-"));
  QCOMPARE(CellText(page.Model(), 3, InventoryColumn::Status), QStringLiteral("incomplete"));
  // Once it answers again, a live poll shows what the device holds (this
  // simulated refusal took the write and refused only the answer), the
  // matrix and the table agreeing with it.
  loopback.Sim().SetFaults(3, sim::Faults{});
  page.LiveTimer()->setInterval(20);
  page.LiveCheck()->setChecked(true);
  page.show();
  QVERIFY(QTest::qWaitFor(
      [&] { return CellText(page.Model(), 3, InventoryColumn::Status) == QStringLiteral("ok"); },
      30000));
  page.LiveCheck()->setChecked(false);
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy(); }, 30000));
  QCOMPARE(loopback.Sim().State(3).groupId, 20);
  QCOMPARE(CellText(page.Model(), 3, InventoryColumn::Group), QStringLiteral("20"));
  QCOMPARE(matrix->item(1, 1)->text(), QStringLiteral("\u25CF"));
  QCOMPARE(matrix->item(1, 0)->text(), QString());
  QCOMPARE(CellText(page.Model(), 3, InventoryColumn::TxIp), QStringLiteral("127.0.1.2"));
}

// A route changed behind the table's back (another program, the client):
// the next live poll moves the group, the feeding transmitter and the
// matrix together.
void DevicesPageTest::LivePollKeepsGroupTxAndMatrixTogether() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(2, 1)));
  loopback.Sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 10; });
  loopback.Sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 20; });
  loopback.Sim().ModifyState(2, [](sim::DeviceState& s) { s.groupId = 10; });
  DevicesPage page;
  page.show();
  QVERIFY(Fill(page, 3));
  QCOMPARE(page.Matrix()->item(0, 0)->text(), QStringLiteral("\u25CF"));

  loopback.Sim().ModifyState(2, [](sim::DeviceState& s) { s.groupId = 20; });
  page.LiveTimer()->setInterval(20);
  page.LiveCheck()->setChecked(true);
  QVERIFY(QTest::qWaitFor(
      [&] {
        return CellText(page.Model(), 2, InventoryColumn::TxIp) == QStringLiteral("127.0.1.2");
      },
      30000));
  QVERIFY(page.LiveText().startsWith(QStringLiteral("updated ")));
  page.LiveCheck()->setChecked(false);
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy(); }, 30000));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::Group), QStringLiteral("20"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::TxIp), QStringLiteral("127.0.1.2"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::TxName), QStringLiteral("TX-02"));
  QCOMPARE(page.Matrix()->item(0, 0)->text(), QString());
  QCOMPARE(page.Matrix()->item(0, 1)->text(), QStringLiteral("\u25CF"));
}

// Tab leaves the table (a selection made with Shift+Down survives going
// out and back), the tools come in the order they are shown, Space and Enter
// on a matrix cell route it, and Enter presses the focused button.
void DevicesPageTest::KeyboardMovesThroughTheTabAndRoutes() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(2, 2)));
  loopback.Sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 10; });
  loopback.Sim().ModifyState(1, [](sim::DeviceState& s) { s.groupId = 20; });
  loopback.Sim().ModifyState(2, [](sim::DeviceState& s) { s.groupId = 10; });
  loopback.Sim().ModifyState(3, [](sim::DeviceState& s) { s.groupId = 10; });
  DevicesPage page;
  page.resize(1100, 700);
  QVERIFY(ShowActive(page));
  QVERIFY(Fill(page, 4));

  QTableView* table = page.Table();
  table->setFocus();
  table->setCurrentIndex(table->model()->index(0, 0));
  table->selectRow(0);
  QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
  QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
  QTest::keyClick(table, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page.Matrix()));
  QTest::keyClick(page.Matrix(), Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(table));
  QCOMPARE(table->selectionModel()->selectedRows().size(), 2);

  // The tools, left to right, then the table.  (Upgrade Firmware... is off
  // with a transmitter and a receiver selected, so Tab passes it by.)
  table->clearSelection();
  table->selectionModel()->select(table->model()->index(2, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QVERIFY2(page.UpgradeButton()->isEnabled(), qPrintable(page.UpgradeButton()->toolTip()));
  const QStringList expected = {"Refresh",
                                "Filter",
                                "Live Status",
                                "Export...",
                                "Save Settings...",
                                "Restore Settings...",
                                "Upgrade Firmware...",
                                "table",
                                "matrix"};
  auto name = [&](QWidget* w) -> QString {
    if (w == table) return QStringLiteral("table");
    if (w == page.Matrix()) return QStringLiteral("matrix");
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->placeholderText();
    return QString::fromLatin1(w->metaObject()->className());
  };
  page.findChild<QPushButton*>()->setFocus();  // Refresh, the first
  QStringList visited;
  for (int i = 0; i < expected.size(); ++i) {
    visited << name(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(visited, expected);

  // Space on a cell routes it: RX-01 (row 0) to TX-02 (column 1).
  QTableWidget* matrix = page.Matrix();
  matrix->setFocus();
  matrix->setCurrentCell(0, 1);
  QTest::keyClick(matrix, Qt::Key_Space);
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Routed")); },
      30000));
  QCOMPARE(loopback.Sim().State(2).groupId, 20);
  // Enter does the same; the cell stays current through the rebuild.
  matrix->setCurrentCell(1, 1);
  QTest::keyClick(matrix, Qt::Key_Return);
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Routed RX-02")); },
      30000));
  QCOMPARE(loopback.Sim().State(3).groupId, 20);
  QCOMPARE(matrix->currentRow(), 1);
  QCOMPARE(matrix->currentColumn(), 1);

  // Enter on the focused Refresh button reads the devices again.
  QPushButton* refresh = page.findChild<QPushButton*>();
  refresh->setFocus();
  QTest::keyClick(refresh, Qt::Key_Return);
  QVERIFY(page.Busy() || page.StatusText().startsWith(QStringLiteral("Reading")));
  QVERIFY(QTest::qWaitFor([&] { return !page.Busy(); }, 30000));
}

// With a filter the summary counts what is shown, the matrix has the
// receivers shown (and every transmitter when none is shown), and Export
// writes the rows shown.
void DevicesPageTest::FilterCountsAndTheMatrixAndExportFollowIt() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(8, 4)));
  DevicesPage page;
  QVERIFY(Fill(page, 12));
  QCOMPARE(page.Matrix()->rowCount(), 4);
  page.FilterField()->setText(QStringLiteral("rx"));
  QCOMPARE(page.Proxy()->rowCount(), 4);
  QVERIFY2(page.SummaryText().startsWith(QStringLiteral("12 devices (8 Tx, 4 Rx); 4 of 12 shown;")),
           qPrintable(page.SummaryText()));
  QCOMPARE(page.Matrix()->rowCount(), 4);
  QCOMPARE(page.Matrix()->columnCount(), 8);  // no transmitter shown: all of them

  page.FilterField()->setText(QStringLiteral("RX-02"));
  QCOMPARE(page.Proxy()->rowCount(), 1);
  QCOMPARE(page.Matrix()->rowCount(), 1);
  QVERIFY(page.Matrix()->verticalHeaderItem(0)->text().startsWith(QStringLiteral("RX-02")));
  page.FilterField()->setText(QStringLiteral("TX-03"));
  QCOMPARE(page.Matrix()->columnCount(), 1);
  QCOMPARE(page.Matrix()->rowCount(), 0);

  page.FilterField()->setText(QStringLiteral("rx"));
  QTemporaryDir dir;
  QVERIFY(page.ExportTo(dir.filePath(QStringLiteral("d.csv"))));
  QFile csv(dir.filePath(QStringLiteral("d.csv")));
  QVERIFY(csv.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = csv.readAll().split('\n');
  QCOMPARE(lines.size(), 6);  // header, four rows, the empty rest
  // Each receiver still names the transmitter it follows, which the filter
  // leaves out.
  for (int i = 1; i <= 4; ++i) {
    QVERIFY2(lines[i].startsWith("rx,RX-0") && lines[i].contains(",127.0.1.1,TX-01,"),
             lines[i].constData());
  }
  QVERIFY(page.ExportTo(dir.filePath(QStringLiteral("d.json"))));
  QFile json(dir.filePath(QStringLiteral("d.json")));
  QVERIFY(json.open(QIODevice::ReadOnly));
  const QJsonObject exported = QJsonDocument::fromJson(json.readAll()).object();
  QCOMPARE(exported.value(QStringLiteral("devices")).toArray().size(), 4);
  // The eight transmitters share group 0: a warning about them alone is
  // not about the rows exported.
  QVERIFY(page.SummaryText().contains(QStringLiteral("shared-group")));
  QCOMPARE(exported.value(QStringLiteral("warnings")).toArray().size(), 0);

  page.FilterField()->clear();
  QVERIFY(page.SummaryText().startsWith(QStringLiteral("12 devices (8 Tx, 4 Rx); ")));
  QVERIFY(!page.SummaryText().contains(QStringLiteral("shown")));
  QCOMPARE(page.Matrix()->columnCount(), 8);
}

// The live poll asks the devices only while its tab is shown: another tab
// in front stops it, coming back starts it again.
void DevicesPageTest::LiveRefreshStopsWhileTheTabIsHidden() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 1)));
  QTabWidget tabs;
  auto* page = new DevicesPage;
  tabs.addTab(page, QStringLiteral("Devices"));
  tabs.addTab(new QWidget, QStringLiteral("Other"));
  tabs.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tabs));
  QVERIFY(Fill(*page, 2));
  page->LiveTimer()->setInterval(20);
  page->LiveCheck()->setChecked(true);
  size_t before = RequestsTo(loopback, 2);
  QVERIFY(QTest::qWaitFor([&] { return RequestsTo(loopback, 2) > before + 20; }, 30000));

  tabs.setCurrentIndex(1);
  QVERIFY(!page->LiveTimer()->isActive());
  QVERIFY(QTest::qWaitFor([&] { return !page->Busy(); }, 30000));
  const size_t hidden = RequestsTo(loopback, 2);
  QTest::qWait(500);  // 25 intervals
  QCOMPARE(RequestsTo(loopback, 2), hidden);

  tabs.setCurrentIndex(0);
  QVERIFY(page->LiveTimer()->isActive());
  QVERIFY(QTest::qWaitFor([&] { return RequestsTo(loopback, 2) > hidden + 20; }, 30000));
  page->LiveCheck()->setChecked(false);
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

  loopback.Sim().ModifyState(2, [](sim::DeviceState& s) {
    s.groupId = 9;
    s.osdMode = 2;
  });
  QVERIFY(Fill(page, 3));
  // Only the device that differs is listed, a row per setting, the device's
  // value beside the file's; the others are counted.
  RestorePreview preview;
  QVERIFY(page.PrepareRestore(path, &preview));
  QCOMPARE(preview.differing, 1);
  QCOMPARE(preview.matching, 2);
  QVERIFY(preview.problems.isEmpty());
  QCOMPARE(preview.rows.size(), size_t{2});
  QStringList rows;
  for (const RestorePreview::Row& row : preview.rows) {
    rows << QStringList{row.device, row.setting, row.onDevice, row.inFile}.join(QLatin1Char('|'));
  }
  QCOMPARE(rows, (QStringList{"RX-02 (127.0.1.3)|group|9|0", "RX-02 (127.0.1.3)|osd|off|auto"}));
  QCOMPARE(preview.Question(),
           QStringLiteral("1 of 3 devices differs from the file: 2 settings will be written."));
  RestoreConfirmDialog confirm(preview);
  QCOMPARE(confirm.Table()->rowCount(), 2);
  QCOMPARE(confirm.Table()->horizontalHeaderItem(2)->text(), QStringLiteral("On the device now"));
  QCOMPARE(confirm.Table()->item(0, 2)->text(), QStringLiteral("9"));
  QCOMPARE(confirm.Table()->item(0, 3)->text(), QStringLiteral("0"));
  SaveScreenshot(confirm, QStringLiteral("restore-confirm.png"));
  QCOMPARE(loopback.Sim().State(2).groupId, 9);  // nothing written before the confirmation

  page.RunRestore();
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Restored")); },
      30000));
  QCOMPARE(page.StatusText(), QStringLiteral("Restored 1 device; 2 already matched the file"));
  QCOMPARE(loopback.Sim().State(2).groupId, 0);
  QCOMPARE(loopback.Sim().State(2).osdMode, 0);
  // The table shows the device as it is now, the transmitter it follows too.
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::Group), QStringLiteral("0"));
  QCOMPARE(CellText(page.Model(), 2, InventoryColumn::TxIp), QStringLiteral("127.0.1.1"));

  // Now nothing differs: nothing to restore, and it is said so.
  QVERIFY(page.PrepareRestore(path, &preview));
  QCOMPARE(preview.differing, 0);
  QVERIFY(preview.rows.empty());
  QCOMPARE(preview.NothingText(),
           QStringLiteral("Nothing to restore: the 3 devices found match the file."));

  // A file that is not a backup is refused with its reason; nothing is prepared.
  QFile bad(dir.filePath(QStringLiteral("bad.json")));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  bad.write("{\"format\": \"zentrel-settings-backup\", \"version\": 9, \"devices\": []}");
  bad.close();
  QVERIFY(!page.PrepareRestore(bad.fileName(), &preview));
  QVERIFY(page.StatusText().contains(QStringLiteral("format version 9")));
}

// A file whose transmitter carries a receiver's MAC address: the receiver
// is not written to, and the entry is named as not restored.
void DevicesPageTest::RestoreWritesNothingToADeviceOfAnotherKind() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(1, 1)));
  DevicesPage page;
  QVERIFY(Fill(page, 2));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("site.json"));
  QVERIFY(page.SaveSettingsTo(path));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  QJsonArray devices = root.value(QStringLiteral("devices")).toArray();
  QCOMPARE(devices.size(), 2);
  QJsonObject tx = devices[0].toObject();
  const QString receiverMac = devices[1].toObject().value(QStringLiteral("mac")).toString();
  tx[QStringLiteral("mac")] = receiverMac;
  QJsonObject settings = tx.value(QStringLiteral("settings")).toObject();
  settings[QStringLiteral("name")] = QStringLiteral("Wrong");
  settings[QStringLiteral("group")] = QStringLiteral("44");
  tx[QStringLiteral("settings")] = settings;
  root[QStringLiteral("devices")] = QJsonArray{tx};
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QJsonDocument(root).toJson());
  file.close();

  loopback.Sim().ClearRequests(1);
  RestorePreview preview;
  QVERIFY2(page.PrepareRestore(path, &preview), qPrintable(page.StatusText()));
  QCOMPARE(preview.differing, 0);
  QCOMPARE(preview.problems.size(), 1);
  QVERIFY2(preview.problems[0].contains(QStringLiteral("no transmitter with MAC address")),
           qPrintable(preview.problems[0]));
  page.RunRestore();
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Restored")); },
      30000));
  QVERIFY2(page.StatusText().contains(QStringLiteral("1 failed")), qPrintable(page.StatusText()));
  QCOMPARE(loopback.Sim().Requests(1).size(), size_t{0});
  QCOMPARE(loopback.Sim().State(1).groupId, uint16_t{0});
}

// Closing the window while a restore writes asks first: the page says so.
void DevicesPageTest::ARunningRestoreIsWorkUnderWay() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(0, 1)));
  DevicesPage page;
  QVERIFY(Fill(page, 1));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("site.json"));
  QVERIFY(page.SaveSettingsTo(path));
  loopback.Sim().ModifyState(0, [](sim::DeviceState& s) { s.groupId = 9; });
  QVERIFY(Fill(page, 1));
  QVERIFY(page.WorkUnderWay().isEmpty());
  RestorePreview preview;
  QVERIFY(page.PrepareRestore(path, &preview));
  sim::Faults slow;
  slow.delayMs = 300;
  loopback.Sim().SetFaults(0, slow);
  page.RunRestore();
  QCOMPARE(page.WorkUnderWay(), QStringLiteral("A restore of saved settings"));
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Restored")); },
      30000));
  QVERIFY(page.WorkUnderWay().isEmpty());
}

// A write refused after another went through: the tab says after how many
// writes, and shows the device as it is now (the first write took).
void DevicesPageTest::ARestoreThatFailsSaysHowFarItGot() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(0, 1)));
  DevicesPage page;
  QVERIFY(Fill(page, 1));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("site.json"));
  QVERIFY(page.SaveSettingsTo(path));
  loopback.Sim().ModifyState(0, [](sim::DeviceState& s) {
    s.groupId = 9;
    s.osdMode = 2;
  });
  QVERIFY(Fill(page, 1));
  RestorePreview preview;
  QVERIFY(page.PrepareRestore(path, &preview));
  QCOMPARE(preview.rows.size(), size_t{2});
  sim::Faults refuseOsd;
  refuseOsd.refuseCodes = {kCodeRxSetOsdMode};
  loopback.Sim().SetFaults(0, refuseOsd);
  page.RunRestore();
  QVERIFY(QTest::qWaitFor(
      [&] { return !page.Busy() && page.StatusText().startsWith(QStringLiteral("Restored")); },
      30000));
  QCOMPARE(
      page.StatusText(),
      QStringLiteral(
          "Restored 0 devices; 0 already matched the file; 1 failed: RX-01 (127.0.1.1): writing "
          "the OSD mode failed (the device refused the command) after 1 of 2 writes"));
  QCOMPARE(CellText(page.Model(), 0, InventoryColumn::Group), QStringLiteral("0"));
}

// A folder, a FIFO or a missing folder: refused with the reason, nothing
// prepared or written.
void DevicesPageTest::FilesThatCannotBeUsedAreRefusedWithTheirReason() {
  Loopback loopback;
  QVERIFY(loopback.Start(QuietNetwork(0, 1)));
  DevicesPage page;
  QVERIFY(Fill(page, 1));
  QTemporaryDir dir;
  RestorePreview preview;
  QVERIFY(!page.PrepareRestore(dir.path(), &preview));
  QCOMPARE(page.StatusText(),
           QStringLiteral("Not restored: %1 is not a regular file").arg(dir.path()));
#ifndef _WIN32
  const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
  QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  QVERIFY(!page.PrepareRestore(fifo, &preview));
  QVERIFY2(page.StatusText().endsWith(QStringLiteral(" is not a regular file")),
           qPrintable(page.StatusText()));
#endif
  const QString nowhere = dir.filePath(QStringLiteral("no-such-folder/site.json"));
  QVERIFY(!page.SaveSettingsTo(nowhere));
  QVERIFY2(page.StatusText().startsWith(QStringLiteral("Not saved: cannot write ") + nowhere),
           qPrintable(page.StatusText()));
  QVERIFY(!QFile::exists(nowhere + QStringLiteral(".partial")));
}

QTEST_MAIN(DevicesPageTest)
#include "devices_page_test.moc"
