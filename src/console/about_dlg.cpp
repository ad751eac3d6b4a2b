/*
 * Builds the About box in its constructor: an icon beside a selectable version text, with an OK
 * button below that accepts the dialog. Sizes and gaps come from the font metrics, so the box
 * grows with the user's font. The parent given to each widget owns it.
 */
#include "console/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/app_icon.h"
#include "console/control_ids.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Zentrel"));
  setWindowIcon(zentrel::ZentrelIcon());

  auto* icon = new QLabel(this);
  zentrel::SetControlId(icon, zentrel::ids::kAboutIcon);
  // Two text lines plus 4 pixels: a font 16 pixels high gives a 36-pixel icon.
  const int iconSize = fontMetrics().height() * 2 + 4;
  icon->setPixmap(zentrel::ZentrelIcon().pixmap(iconSize, iconSize));
  icon->setFixedSize(iconSize, iconSize);

  auto* text = new QLabel(QStringLiteral("Zentrel, Version 2.0"), this);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  zentrel::SetControlId(ok, zentrel::ids::kAboutOk);
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(fontMetrics().averageCharWidth() * 2);
  top->addWidget(text, 1, Qt::AlignTop);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(fontMetrics().height());
  layout->addLayout(buttons);
  // Holds the dialog at its size hint, so the user can't resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ok->setFocus();
}
