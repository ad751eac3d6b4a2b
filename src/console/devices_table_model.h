// The rows of the Devices tab: one per device of the last inventory, the
// cells and conflicts as the device layer words them.  Model/view, so that
// a thousand rows sort and filter without a widget per cell.
#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVariant>

#include "devices/fleet_conflicts.h"
#include "devices/fleet_inventory.h"

namespace zentrel {

class DevicesTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // What a cell sorts by (numbers as numbers, addresses by value).
  static constexpr int kSortRole = Qt::UserRole + 1;

  explicit DevicesTableModel(QObject* parent = nullptr);

  // Takes a new inventory: cells, conflicts and their marks are made again.
  void SetDevices(std::vector<InventoryDevice> devices);
  // After a status refresh or a route: the same devices, new values.
  void UpdateDevices(const std::vector<InventoryDevice>& devices);
  const std::vector<InventoryDevice>& Devices() const { return devices_; }
  const std::vector<FleetWarning>& Warnings() const { return warnings_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void Rebuild();

  std::vector<InventoryDevice> devices_;
  std::vector<std::vector<InventoryCell>> rows_;
  // Made once per change: a sort or a filter asks for each cell many times.
  std::vector<QString> texts_;      // row-major, rows_ x columns
  std::vector<QVariant> sortKeys_;  // row-major
  std::vector<FleetWarning> warnings_;
  std::vector<std::vector<int>> warningsByRow_;
};

// Sorts by kSortRole and keeps the rows with the filter text in any cell.
class DevicesFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit DevicesFilterModel(QObject* parent = nullptr);
  void SetFilterText(const QString& text);
  const QString& FilterText() const { return text_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QString text_;
};

// The Devices tab's table over a filter model: rows selected whole, the
// scan's order until a header is clicked, fixed row heights, the status
// column next to the kind.  The benchmark draws the same view.
void ConfigureDevicesTable(QTableView* table, DevicesFilterModel* proxy);

}  // namespace zentrel
