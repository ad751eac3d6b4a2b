// The main window on a laptop's 1366 x 768 screen: it opens using most of
// the screen, remembers its size and place between runs, and asks before
// closing only while something is under way that closing would cut off.
#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app_run.h"
#include "console/property_sheet.h"

namespace {

// Answers the next message box shown with `button`, and keeps its text.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text) {
  QTimer::singleShot(20, [button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerNextBox(button, text);
      return;
    }
    *text = box->text();
    box->button(button)->click();
  });
}

}  // namespace

class WindowPlaceTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    QSettings().clear();
  }

  void OpensUsingTheScreenAndRemembersItsPlace() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(1366, 768));
    QRect first;
    {
      CZentrelApp app(zentrel::test::LoopbackOptions());
      zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) {
        first = sheet.geometry();
        // The operator makes it smaller and moves it.
        sheet.setGeometry(QRect(120, 80, 1000, 620));
      });
    }
    QVERIFY2(first.width() >= 1300 && first.height() >= 700,
             qPrintable(QStringLiteral("%1 x %2").arg(first.width()).arg(first.height())));
    QVERIFY(screen.contains(first));

    QRect second;
    {
      CZentrelApp app(zentrel::test::LoopbackOptions());
      zentrel::test::RunApp(app, [&](CMyPropertySheet& sheet) { second = sheet.geometry(); });
    }
    QCOMPARE(second, QRect(120, 80, 1000, 620));
  }

  void AsksBeforeClosingOnlyWhileWorkIsUnderWay() {
    CMyPropertySheet sheet(QStringLiteral("Zentrel tool 2.0"));
    QString underWay;
    sheet.AddCloseGuard([&underWay] { return underWay; });
    bool closed = false;
    QObject::connect(&sheet, &QDialog::rejected, [&] { closed = true; });

    // Nothing under way: Escape closes at once.
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(closed);

    // A restore under way: the question names it; No keeps the window.
    underWay = QStringLiteral("A restore of saved settings");
    closed = false;
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QString asked;
    AnswerNextBox(QMessageBox::No, &asked);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(asked.startsWith(QStringLiteral("A restore of saved settings is under way.")));
    QVERIFY(!closed);
    QVERIFY(sheet.isVisible());

    // The close box asks the same; Yes closes.
    asked.clear();
    AnswerNextBox(QMessageBox::Yes, &asked);
    sheet.close();
    QVERIFY(!asked.isEmpty());
    QVERIFY(closed);
    QVERIFY(!sheet.isVisible());
  }

 private:
  QTemporaryDir settingsDir_;
};

// The offscreen screen is 800 x 600 unless told otherwise: this suite runs
// on a laptop's screen.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  QApplication app(argc, argv);
  WindowPlaceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_place_test.moc"
