// The zentrel program itself: --help without a display, a bad option, and a
// demo run that scans, saves a picture of its window and ends on Escape.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "zentrel_version.h"

namespace {

// Runs the built program as a child process and judges it by its exit code, its two output streams
// and, for the demo run, the picture it leaves on disk. RunProgram starts it with the given
// arguments and environment, waits for it to end and returns what it saw as a Run, which the tests
// then check. Tests that must work without a display ask for xcb and remove both display
// variables, while the others take the Offscreen environment. No state is shared between tests, so
// their order does not matter.
constexpr int kRunEndsWithinMs = 60000;

struct Run {
  // These defaults stand for a run that did not finish. RunProgram returns them untouched on a
  // timeout, so such a run fails both the normalExit and the status checks.
  int status = -1;
  bool normalExit = false;
  QString out;
  QString err;
};

Run RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ZENTREL_PROGRAM_PATH), arguments);
  Run run;
  if (!process.waitForFinished(kRunEndsWithinMs)) {
    process.kill();
    // The second wait lets the killed child go before process leaves scope.
    process.waitForFinished();
    return run;
  }
  // The exit code means something only after a normal exit, which is why the tests check
  // normalExit before status.
  run.normalExit = process.exitStatus() == QProcess::NormalExit;
  run.status = process.exitCode();
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

QProcessEnvironment Offscreen() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return environment;
}

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT
 private slots:
  void HelpNeedsNoDisplay() {
    // With a platform that cannot start here, only an answer given before
    // the toolkit starts gets out.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Run run = RunProgram({QStringLiteral("--help")}, environment);
    QVERIFY(run.normalExit);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains(QStringLiteral("--demo")) &&
                 run.out.contains(QStringLiteral("--discovery-address")),
             qPrintable(run.out));
  }

  void VersionNeedsNoDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // With --demo on the same command line, --version must still win and answer before any window
    // is attempted.
    const Run run =
        RunProgram({QStringLiteral("--demo"), QStringLiteral("--version")}, environment);
    QVERIFY(run.normalExit);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("zentrel " ZENTREL_VERSION "\n"));
  }

  void BadOptionIsRefused() {
    const Run run = RunProgram({QStringLiteral("--demo-tx"), QStringLiteral("x")}, Offscreen());
    QVERIFY(run.normalExit);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("--demo-tx")), qPrintable(run.err));
  }

  void DemoRunScansAndEndsOnEscapeWithStatusZero() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString picture = directory.filePath(QStringLiteral("window.png"));
    const Run run =
        RunProgram({"--demo", "--demo-tx", "2", "--demo-rx", "3", "--start-scan", "--screenshot",
                    picture, "--screenshot-delay", "1500", "--escape-after", "2500"},
                   Offscreen());
    QVERIFY2(run.normalExit, qPrintable(run.err));
    QCOMPARE(run.status, 0);
    // Escape came while the scan (five seconds by default) was still on.
    QVERIFY2(run.out.contains(QStringLiteral("Screenshot saved")), qPrintable(run.out + run.err));
    // QImage stays null when the file is absent or cannot be decoded, so the next check covers
    // both cases.
    QImage image(picture);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 300 && image.height() > 200);
  }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
