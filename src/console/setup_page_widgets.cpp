/*
 * Creates the setup pages' controls under a given parent, which owns them from then on, and tags
 * them with numeric ids by which they can be found. AddValueRow and Framed also place what they
 * make in a layout.
 */
#include "console/setup_page_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/control_ids.h"
#include "console/setup_page_address_field.h"

namespace zentrel {

namespace {

template <class T>
T* WithId(T* widget, int id) {
  // 0 stands for no id, so such a widget stays untagged.
  if (id != 0) SetControlId(widget, id);
  return widget;
}

}  // namespace

QLabel* MakeLabel(QWidget* parent, const QString& text, int id) {
  return WithId(new QLabel(text, parent), id);
}

QGroupBox* MakeGroup(QWidget* parent, const QString& title, int id) {
  return WithId(new QGroupBox(title, parent), id);
}

QComboBox* MakeList(QWidget* parent, int id, const QStringList& items) {
  auto* list = WithId(new QComboBox(parent), id);
  list->addItems(items);
  return list;
}

QPushButton* MakeButton(QWidget* parent, int id, const QString& text) {
  auto* button = WithId(new QPushButton(text, parent), id);
  // Qt makes buttons inside a QDialog auto-default, and Enter in an edit could then click one.
  button->setAutoDefault(false);
  return button;
}

QCheckBox* MakeCheckBox(QWidget* parent, int id, const QString& text) {
  return WithId(new QCheckBox(text, parent), id);
}

AddressField* MakeAddressField(QWidget* parent, int id) {
  return WithId(new AddressField(parent), id);
}

QLineEdit* MakeEdit(QWidget* parent, int id, int maxLength, bool digitsOnly) {
  auto* edit = WithId(new QLineEdit(parent), id);
  // 0 keeps QLineEdit's own limit.
  if (maxLength > 0) edit->setMaxLength(maxLength);
  if (digitsOnly) {
    // Short numbers: as wide as their longest text and a little more.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QString(maxLength + 3, u'0')) + 12);
    // The pattern matches empty text too, so the edit can be cleared. It filters typing and
    // pasting, not setText.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  }
  return edit;
}

// Each `column` spans two grid columns: 1 puts the caption in 2 and the value in 3. The grid must
// already belong to a widget, which becomes the labels' parent.
QLabel* AddValueRow(QGridLayout* grid, int row, const QString& caption, int captionId, int valueId,
                    int column) {
  QWidget* parent = grid->parentWidget();
  grid->addWidget(MakeLabel(parent, caption, captionId), row, 2 * column);
  QLabel* value = MakeLabel(parent, QStringLiteral("-----"), valueId);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(value, row, 2 * column + 1);
  grid->setColumnStretch(2 * column + 1, 1);  // values next to their captions
  return value;
}

QGroupBox* Framed(QWidget* parent, const QString& title, QWidget* control, int groupId) {
  QGroupBox* group = MakeGroup(parent, title, groupId);
  auto* layout = new QVBoxLayout(group);
  // Tight frames: the pages must fit a laptop screen.
  layout->setContentsMargins(6, 2, 6, 4);
  // The group now owns the control and deletes it with itself.
  control->setParent(group);
  layout->addWidget(control);
  return group;
}

}  // namespace zentrel
