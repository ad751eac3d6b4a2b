// Small builders for the setup pages' controls: each creates one control
// with its id and its fixed text.
#pragma once

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace zentrel {

class AddressField;

// id 0: a control without an id (captions and frames that only lay out).
QLabel* MakeLabel(QWidget* parent, const QString& text, int id = 0);
QGroupBox* MakeGroup(QWidget* parent, const QString& title, int id = 0);
QComboBox* MakeList(QWidget* parent, int id, const QStringList& items = {});
QPushButton* MakeButton(QWidget* parent, int id, const QString& text);
QCheckBox* MakeCheckBox(QWidget* parent, int id, const QString& text);
AddressField* MakeAddressField(QWidget* parent, int id);
// maxLength 0: no limit of its own.
QLineEdit* MakeEdit(QWidget* parent, int id, int maxLength, bool digitsOnly);

// Adds "caption" and its value label ("-----") as one row of a grid, in the
// given pair of columns (0: columns 0 and 1, 1: columns 2 and 3).
QLabel* AddValueRow(QGridLayout* grid, int row, const QString& caption, int captionId, int valueId,
                    int column = 0);
// Wraps one control in a titled group.
QGroupBox* Framed(QWidget* parent, const QString& title, QWidget* control, int groupId = 0);

}  // namespace zentrel
