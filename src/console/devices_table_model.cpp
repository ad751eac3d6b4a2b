#include "console/devices_table_model.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>

namespace zentrel {

namespace {

// Trouble that breaks the network (a device unreachable or two claiming
// one address) is red; doubtful routing is orange.
bool IsError(FleetWarningType type) {
  return type == FleetWarningType::DuplicateIp || type == FleetWarningType::DuplicateMac ||
         type == FleetWarningType::NoAnswer;
}

}  // namespace

DevicesTableModel::DevicesTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void DevicesTableModel::SetDevices(std::vector<InventoryDevice> devices) {
  beginResetModel();
  devices_ = std::move(devices);
  Rebuild();
  endResetModel();
}

void DevicesTableModel::UpdateDevices(const std::vector<InventoryDevice>& devices) {
  if (devices.size() != devices_.size()) {
    SetDevices(devices);
    return;
  }
  devices_ = devices;
  Rebuild();
  if (!devices_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }
}

void DevicesTableModel::Rebuild() {
  rows_.clear();
  rows_.reserve(devices_.size());
  for (const InventoryDevice& device : devices_) rows_.push_back(InventoryRow(device, devices_));
  texts_.clear();
  sortKeys_.clear();
  texts_.reserve(rows_.size() * kInventoryColumnCount);
  sortKeys_.reserve(rows_.size() * kInventoryColumnCount);
  for (const std::vector<InventoryCell>& row : rows_) {
    for (const InventoryCell& cell : row) {
      texts_.push_back(cell.form == InventoryCell::Form::Missing
                           ? QStringLiteral("-")
                           : QString::fromStdString(cell.text));
      if (cell.byKey) {
        sortKeys_.emplace_back(static_cast<qulonglong>(cell.sortKey));
      } else if (cell.form == InventoryCell::Form::Number ||
                 cell.form == InventoryCell::Form::Flag) {
        sortKeys_.emplace_back(static_cast<qlonglong>(cell.number));
      } else {
        // Compared case-blind: folded once here, not in every comparison.
        sortKeys_.emplace_back(QString::fromStdString(cell.text).toCaseFolded());
      }
    }
  }
  warnings_ = FindFleetConflicts(MembersOf(devices_));
  warningsByRow_ = FleetWarningsByMember(warnings_, devices_.size());
}

int DevicesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DevicesTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kInventoryColumnCount;
}

QVariant DevicesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const auto row = static_cast<size_t>(index.row());
  const size_t cell = row * kInventoryColumnCount + static_cast<size_t>(index.column());
  const std::vector<int>& warnings = warningsByRow_[row];
  switch (role) {
    case Qt::DisplayRole:
      return texts_[cell];
    case kSortRole:
      return sortKeys_[cell];
    case Qt::ToolTipRole: {
      if (warnings.empty()) return {};
      QStringList lines;
      for (int w : warnings)
        lines << QString::fromStdString(warnings_[static_cast<size_t>(w)].message);
      return lines.join(QLatin1Char('\n'));
    }
    case Qt::BackgroundRole: {
      if (warnings.empty()) return {};
      bool error = false;
      for (int w : warnings) error = error || IsError(warnings_[static_cast<size_t>(w)].type);
      return QBrush(error ? QColor(255, 200, 200) : QColor(255, 225, 170));
    }
    default:
      return {};
  }
}

QVariant DevicesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kInventoryColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString::fromLatin1(InventoryColumnTitle(static_cast<InventoryColumn>(section)));
}

DevicesFilterModel::DevicesFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(DevicesTableModel::kSortRole);
}

void DevicesFilterModel::SetFilterText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed == text_) return;  // a space typed at either end changes nothing
  text_ = trimmed;
  // One layout change for the view (the rows mapped again, in the order
  // chosen) rather than row insertions and removals, after which the view
  // lays itself out and draws once more: clearing the filter over a
  // thousand rows cost two full draws of the table where a sort costs one.
  invalidate();
}

bool DevicesFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (text_.isEmpty()) return true;
  const QAbstractItemModel* model = sourceModel();
  for (int column = 0; column < model->columnCount(sourceParent); ++column) {
    if (model->index(sourceRow, column, sourceParent)
            .data()
            .toString()
            .contains(text_, Qt::CaseInsensitive)) {
      return true;
    }
  }
  return false;
}

bool DevicesFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(DevicesTableModel::kSortRole);
  const QVariant b = right.data(DevicesTableModel::kSortRole);
  if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
    return a.toString() < b.toString();
  }
  if (a.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULongLong) {
    return a.toULongLong() < b.toULongLong();
  }
  return a.toLongLong() < b.toLongLong();
}

void ConfigureDevicesTable(QTableView* table, DevicesFilterModel* proxy) {
  table->setModel(proxy);
  table->setSortingEnabled(true);
  table->sortByColumn(-1, Qt::AscendingOrder);  // the scan's order until a header is clicked
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table->horizontalHeader()->setStretchLastSection(true);
  // Whether a device is in trouble is seen first, next to its kind; the
  // exports keep the documented column order.
  table->horizontalHeader()->moveSection(static_cast<int>(InventoryColumn::Status), 1);
}

}  // namespace zentrel
