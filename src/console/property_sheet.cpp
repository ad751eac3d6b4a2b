#include "console/property_sheet.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/app_icon.h"

CMyPropertySheet::CMyPropertySheet(const QString& caption, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)), banner_(new QLabel(this)) {
  setWindowTitle(caption);
  setWindowIcon(zentrel::ZentrelIcon());
  // A main window, not a transient dialog: it can be minimised and maximised.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  banner_->setObjectName(QStringLiteral("banner"));
  banner_->setWordWrap(true);
  banner_->setAlignment(Qt::AlignCenter);
  banner_->setStyleSheet(
      QStringLiteral("QLabel { background: #fff3cd; color: #5c4400; border: 1px solid #e0c36a;"
                     " border-radius: 3px; padding: 4px; font-weight: bold; }"));
  banner_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner_);
  layout->addWidget(tabs_, 1);
  connect(tabs_, &QTabWidget::currentChanged, this, &CMyPropertySheet::OnCurrentChanged);
}

CMyPropertySheet::~CMyPropertySheet() { Shutdown(); }

// No page button is the window's default one: Enter in a field (the scan
// time, a group ID) must not press Start Scan or Update.
void CMyPropertySheet::NoDefaultButtons(QWidget* page) {
  for (QPushButton* button : page->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

QWidget* CMyPropertySheet::NewPageHost() {
  auto* host = new QWidget;
  host->setObjectName(QStringLiteral("pageHost"));
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  return host;
}

void CMyPropertySheet::HostPage(QWidget* host, QWidget* page) {
  host->layout()->addWidget(page);
  NoDefaultButtons(page);
}

void CMyPropertySheet::AddPageWithHooks(QWidget* page, const QString& tabText, PageHooks hooks) {
  hooks_.push_back(std::move(hooks));
  NoDefaultButtons(page);
  // Adding the first tab makes it current; its activation waits for the
  // window to be shown, as a page is activated when it appears.
  const QSignalBlocker blocker(tabs_);
  tabs_->addTab(page, tabText);
}

void CMyPropertySheet::SetBanner(const QString& text) {
  banner_->setText(text);
  banner_->setVisible(!text.isEmpty());
}

void CMyPropertySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (activeIndex_ < 0 && !shutDown_ && tabs_->currentIndex() >= 0) {
    activeIndex_ = tabs_->currentIndex();
    hooks_[static_cast<size_t>(activeIndex_)].setActive();
  }
}

void CMyPropertySheet::OnCurrentChanged(int index) {
  if (shutDown_ || index < 0 || static_cast<size_t>(index) >= hooks_.size()) return;
  if (activeIndex_ >= 0 && activeIndex_ != index) {
    // The page being left may refuse (for instance while it is busy); its
    // tab then comes back.
    if (!hooks_[static_cast<size_t>(activeIndex_)].killActive()) {
      const QSignalBlocker blocker(tabs_);
      tabs_->setCurrentIndex(activeIndex_);
      return;
    }
  }
  activeIndex_ = index;
  hooks_[static_cast<size_t>(index)].setActive();
}

void CMyPropertySheet::AddCloseGuard(std::function<QString()> underWay) {
  closeGuards_.push_back(std::move(underWay));
}

void CMyPropertySheet::reject() {
  // The close box comes here too (through the dialog's close handling).
  QStringList underWay;
  for (const auto& guard : closeGuards_) {
    const QString what = guard();
    if (!what.isEmpty()) underWay << what;
  }
  if (!underWay.isEmpty()) {
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Close Zentrel"),
                         QStringLiteral("%1 is under way. Closing now stops it, and devices may be "
                                        "left half done. Close anyway?")
                             .arg(underWay.join(QStringLiteral(" and "))),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) return;
  }
  QDialog::reject();
}

void CMyPropertySheet::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  for (PageHooks& hooks : hooks_) hooks.shutdown();
}
