// The scan page without a scan: its controls, the scan time box, what
// showing the page resets, and the way to the About box.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include "app_run.h"
#include "console/about_dlg.h"
#include "console/control_ids.h"
#include "console/scan_page.h"

namespace ids = zentrel::ids;
using zentrel::FindControl;

namespace {

// Runs `act`, which opens a modal box; `inspect` sees the box once it is up
// and must close it.  Returns whether a box came up at all.
bool WithModal(const std::function<void()>& act, const std::function<void(QWidget*)>& inspect) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The act call blocks inside the box's own event loop, and that loop delivers this tick. The
    // box therefore still exists after inspect returns, even if inspect has already closed it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || seen) return;
    seen = true;
    // Polling stops before inspect runs, because inspect may process events and a further tick
    // must not enter it again.
    poll.stop();
    inspect(modal);
    if (modal->isVisible()) modal->close();  // whatever inspect did
  });
  poll.start();
  // Looking for a box ends after ten seconds. With poll as the receiver, this shot is dropped if
  // the function returns earlier and destroys the timer.
  QTimer::singleShot(10000, &poll, &QTimer::stop);
  act();
  return seen;
}

// Reads the visible text of a control whatever its class. A class without a branch here, such as
// QProgressBar, gives an empty string, which is what the progress bar row in Controls_data
// expects.
QString Text(QWidget* control) {
  if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* box = qobject_cast<QPlainTextEdit*>(control)) return box->toPlainText();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  return QString();
}

}  // namespace

// Checks the dialog through its control ids while no simulated devices are running. The tests put
// the page into a state by calling its methods directly, then read the result back from the
// widgets, so no scan has to run.
class ScanPageTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before every test and before every row of Controls, so each starts with a new page and
  // sees the initial texts and counts.
  void init() {
    page_ = new CZentrelDlg;
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_));
  }
  void cleanup() { delete page_; }

  // Values in a row must follow the column order: id, class name, text. Qt Test stores a plain
  // string literal as a QString, so the literals fit the QString columns.
  void Controls_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::newRow("progress bar") << ids::kScanProgress << "QProgressBar"
                                  << "";
    QTest::newRow("scan time") << ids::kScanTime << "QLineEdit"
                               << "5";
    QTest::newRow("Start Scan") << ids::kStartScan << "QPushButton"
                                << "Start Scan";
    QTest::newRow("Tx output") << ids::kTxOutput << "QPlainTextEdit"
                               << "";
    QTest::newRow("Rx output") << ids::kRxOutput << "QPlainTextEdit"
                               << "";
    QTest::newRow("Tx group") << ids::kTxGroup << "QGroupBox"
                              << "Tx Device: 0";
    QTest::newRow("Rx group") << ids::kRxGroup << "QGroupBox"
                              << "Rx Device: 0";
  }
  void Controls() {
    QFETCH(int, id);
    QFETCH(QString, className);
    QWidget* control = FindControl<QWidget>(page_, id);
    QVERIFY(control != nullptr);
    // The name must match exactly, so a subclass with its own Q_OBJECT would fail here even though
    // FindControl accepts it as a QWidget.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->property("controlId").toInt(), id);
    QTEST(Text(control), "text");
    QVERIFY(control->isEnabled());
  }

  void FixedTextsAndGrouping() {
    QStringList groups;
    for (QGroupBox* group : page_->findChildren<QGroupBox*>()) groups << group->title();
    // Sorting makes the check independent of the order in which the groups were created. The
    // comparison is on the whole list, so an additional group box fails it too.
    groups.sort();
    QCOMPARE(groups, (QStringList{"Output Window", "Rx Device: 0", "Scan Setup", "Tx Device: 0"}));
    QStringList labels;
    for (QLabel* label : page_->findChildren<QLabel*>()) labels << label->text();
    QVERIFY(labels.contains("Device Scan Time:"));
    QVERIFY(labels.contains("Seconds"));
    // The two device groups sit in Output Window, Tx on the left.
    auto* tx = FindControl<QGroupBox>(page_, ids::kTxGroup);
    auto* rx = FindControl<QGroupBox>(page_, ids::kRxGroup);
    // The parent is known only as a QWidget, so its title is read as a property. A parent without
    // one gives an empty string and fails the comparison.
    QCOMPARE(tx->parentWidget()->property("title").toString(), QStringLiteral("Output Window"));
    QCOMPARE(rx->parentWidget(), tx->parentWidget());
    QVERIFY(tx->geometry().right() < rx->geometry().left());
    QVERIFY(FindControl<QPlainTextEdit>(page_, ids::kTxOutput)->parentWidget() == tx);
    QVERIFY(FindControl<QPlainTextEdit>(page_, ids::kRxOutput)->parentWidget() == rx);
    // Scan Setup above the bar, the bar above Output Window.
    auto* progress = FindControl<QProgressBar>(page_, ids::kScanProgress);
    auto* setup = FindControl<QLineEdit>(page_, ids::kScanTime)->parentWidget();
    // geometry() is relative to the parent widget, so these comparisons make sense only while the
    // setup group, the bar and the output group are siblings.
    QVERIFY(setup->geometry().bottom() < progress->geometry().top());
    QVERIFY(progress->geometry().bottom() < tx->parentWidget()->geometry().top());
  }

  void OutputBoxesAreReadOnlyAndKeepNoUndo() {
    for (int id : {ids::kTxOutput, ids::kRxOutput}) {
      auto* box = FindControl<QPlainTextEdit>(page_, id);
      QVERIFY(box->isReadOnly());
      page_->AppendDeviceLine(id, QStringLiteral("One"));
      // Checked before typing, so it is the append alone that must leave nothing to undo.
      QVERIFY(!box->document()->isUndoAvailable());
      QTest::keyClicks(box, "typed");
      QCOMPARE(box->toPlainText(), QStringLiteral("One\n"));
    }
  }

  void LinesAreAddedAtTheEndAndScrolledIntoView() {
    auto* box = FindControl<QPlainTextEdit>(page_, ids::kTxOutput);
    // Four text lines of height cannot show the forty lines added below, so the scroll bar gets a
    // real range.
    box->resize(box->width(), box->fontMetrics().height() * 4);
    // Moving the caret to the start must not make the next line land there.
    page_->AppendDeviceLine(ids::kTxOutput, QStringLiteral("first"));
    box->moveCursor(QTextCursor::Start);
    for (int i = 2; i <= 40; ++i) page_->AppendDeviceLine(ids::kTxOutput, QString::number(i));
    const QStringList lines = box->toPlainText().split('\n');
    QCOMPARE(lines.first(), QStringLiteral("first"));
    QCOMPARE(lines.at(39), QStringLiteral("40"));
    // "first" plus 2 to 40 makes forty lines, with "40" at index 39. The newline after the last
    // one adds an empty piece to the split, hence 41.
    QCOMPARE(lines.size(), 41);  // each name ends its line
    // Without this check, a box that never needed scrolling would pass the next one with value and
    // maximum both 0.
    QVERIFY(box->verticalScrollBar()->value() > 0);
    QCOMPARE(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
  }

  void ScanTimeTakesDigitsOnly() {
    auto* time = FindControl<QLineEdit>(page_, ids::kScanTime);
    time->clear();
    // Keys arrive one at a time, so a refused character is dropped and the digits around it stay:
    // 1, 2 and 3 remain.
    QTest::keyClicks(time, "1a-2 .3x");
    QCOMPARE(time->text(), QStringLiteral("123"));
  }

  void ShowingThePageResetsCountsAndBoxesButNothingElse() {
    // Everything is moved off its initial value first, so a reset that does too little or too much
    // shows up. The bar stands at 3 of 5, and the scan time is 9 where a new page has 5.
    page_->ShowDeviceCount(zentrel::kKindTransmitter, 3);
    page_->ShowDeviceCount(zentrel::kKindReceiver, 2);
    page_->AppendDeviceLine(ids::kTxOutput, QStringLiteral("Tx one"));
    page_->AppendDeviceLine(ids::kRxOutput, QStringLiteral("Rx one"));
    page_->SetProgressRange(0, 5);
    page_->SetProgressPosition(3);
    page_->SetStartScanEnabled(false);
    FindControl<QLineEdit>(page_, ids::kScanTime)->setText(QStringLiteral("9"));

    page_->OnSetActive();

    QCOMPARE(FindControl<QGroupBox>(page_, ids::kTxGroup)->title(), QStringLiteral("Tx Device: 0"));
    QCOMPARE(FindControl<QGroupBox>(page_, ids::kRxGroup)->title(), QStringLiteral("Rx Device: 0"));
    QCOMPARE(FindControl<QPlainTextEdit>(page_, ids::kTxOutput)->toPlainText(), QString());
    QCOMPARE(FindControl<QPlainTextEdit>(page_, ids::kRxOutput)->toPlainText(), QString());
    QCOMPARE(FindControl<QProgressBar>(page_, ids::kScanProgress)->value(), 3);
    QVERIFY(!FindControl<QPushButton>(page_, ids::kStartScan)->isEnabled());
    QCOMPARE(FindControl<QLineEdit>(page_, ids::kScanTime)->text(), QStringLiteral("9"));
    QVERIFY(page_->OnKillActive());
  }

  void StartScanIsIgnoredWhileDisabled() {
    // A press that reaches the handler while a scan runs must not start
    // a second one or empty the boxes.
    page_->SetStartScanEnabled(false);
    page_->AppendDeviceLine(ids::kTxOutput, QStringLiteral("kept"));
    // The handler is called directly because Qt delivers no click from a disabled button.
    page_->OnStartScan();
    QCOMPARE(FindControl<QPlainTextEdit>(page_, ids::kTxOutput)->toPlainText(),
             QStringLiteral("kept\n"));
  }

  void AboutBox() {
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Zentrel"));
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
    QVERIFY(texts.contains("Zentrel, Version 2.0"));
    auto* icon = FindControl<QLabel>(&about, ids::kAboutIcon);
    QVERIFY(icon != nullptr);
    QVERIFY(!icon->pixmap().isNull());
    auto* ok = FindControl<QPushButton>(&about, ids::kAboutOk);
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    // Neither Accepted (1) nor Rejected (0), so a leftover value cannot pass. If Space failed to
    // press OK, WithModal would close the box and exec would return 0.
    int result = -1;
    QVERIFY(WithModal([&] { result = about.exec(); },
                      [&](QWidget*) { QTest::keyClick(ok, Qt::Key_Space); }));
    QCOMPARE(result, int(QDialog::Accepted));
  }

  void AboutButtonOpensTheAboutBox() {
    auto* button = page_->findChild<QPushButton*>(QStringLiteral("aboutButton"));
    QVERIFY(button != nullptr);
    QVERIFY(button->isVisible());
    QString opened;
    QVERIFY(WithModal([&] { button->click(); },
                      [&](QWidget* modal) {
                        // The class name is copied while the box is up, since the widget may be
                        // gone once click() returns.
                        opened = QString::fromLatin1(modal->metaObject()->className());
                        QTest::mouseClick(FindControl<QPushButton>(modal, ids::kAboutOk),
                                          Qt::LeftButton);
                      }));
    QCOMPARE(opened, QStringLiteral("CAboutDlg"));
  }

  void ContextMenuOffersAbout() {
    QString entry;
    QString opened;
    // The menu comes up first; its entry then opens the box.
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      // value(0) gives a null pointer for an empty menu, so entry then stays empty and the
      // comparison reports it.
      entry = menu->actions().value(0) ? menu->actions().value(0)->text() : QString();
      // Set up before the keys are pressed, so the timer is already pending when Return opens the
      // box and can close it from the box's own event loop.
      QTimer::singleShot(50, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
          opened = QString::fromLatin1(modal->metaObject()->className());
          modal->close();
        }
      });
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint where = page_->rect().center();
    // Sent straight to the page, so it does not matter which child widget lies under the centre
    // point.
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, page_->mapToGlobal(where));
    QApplication::sendEvent(page_, &event);
    QCOMPARE(entry, QStringLiteral("&About Zentrel..."));
    QCOMPARE(opened, QStringLiteral("CAboutDlg"));
  }

 private:
  // Owned by the test: init creates it without a parent and cleanup deletes it.
  CZentrelDlg* page_ = nullptr;
};

QTEST_MAIN(ScanPageTest)
#include "scan_page_test.moc"
