// The main window: one tab per page, no OK, Cancel, Apply or Help buttons.
// Closing it (close box or Escape) is Cancel; only while work is under way
// that closing would cut off (a restore, an upgrade) does it ask first.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDialog>
#include <QString>

class QLabel;
class QTabWidget;

class CMyPropertySheet : public QDialog {
  Q_OBJECT
 public:
  explicit CMyPropertySheet(const QString& caption, QWidget* parent = nullptr);
  ~CMyPropertySheet() override;

  // Adds a page as the next tab, which the sheet then owns.  The page's
  // OnSetActive runs whenever its tab is shown, OnKillActive before another
  // tab takes its place, Shutdown when the window closes.
  template <class Page>
  void AddPage(Page* page, const QString& tabText) {
    AddPageWithHooks(page, tabText,
                     {[page] { page->OnSetActive(); }, [page] { return page->OnKillActive(); },
                      [page] { page->Shutdown(); }});
  }

  // Adds a tab whose page is made only when the tab is first shown (or
  // when Made() asks for it), so that a page few runs open costs nothing at
  // start-up.  `made` runs once, right after the page is made.
  template <class Page>
  void AddLazyPage(const QString& tabText, std::function<void(Page*)> made) {
    auto* host = NewPageHost();
    auto page = std::make_shared<Page*>(nullptr);
    auto make = [this, host, page, made]() -> Page* {
      if (*page == nullptr) {
        *page = new Page;
        HostPage(host, *page);
        if (made) made(*page);
      }
      return *page;
    };
    AddPageWithHooks(host, tabText,
                     {[make] { make()->OnSetActive(); },
                      [page] { return *page == nullptr || (*page)->OnKillActive(); },
                      [page] {
                        if (*page != nullptr) (*page)->Shutdown();
                      }});
  }

  QTabWidget* Tabs() const { return tabs_; }
  // A line above the tabs (the demo says so there); empty text hides it.
  void SetBanner(const QString& text);

  // Tells every page the window is closing; idempotent.
  void Shutdown();

  // Says what closing now would cut off ("A restore of saved settings"),
  // or nothing; with something said, closing asks first.
  void AddCloseGuard(std::function<QString()> underWay);
  // Escape and the close box.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct PageHooks {
    std::function<void()> setActive;
    std::function<bool()> killActive;
    std::function<void()> shutdown;
  };
  void AddPageWithHooks(QWidget* page, const QString& tabText, PageHooks hooks);
  QWidget* NewPageHost();
  void HostPage(QWidget* host, QWidget* page);
  static void NoDefaultButtons(QWidget* page);
  void OnCurrentChanged(int index);

  QTabWidget* tabs_;
  QLabel* banner_;
  std::vector<PageHooks> hooks_;
  std::vector<std::function<QString()>> closeGuards_;
  int activeIndex_ = -1;
  bool shutDown_ = false;
};
