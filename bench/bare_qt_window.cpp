// The yardstick for the desktop program's start-up: the smallest Qt Widgets
// program that shows a window, closed as soon as it is up.  The window takes
// the size the desktop program takes on a first start (most of the screen,
// at most 1600 x 1000), so both draw and keep a backing store of one size:
// on a 1280 x 1024 screen that store alone is about 5 MiB.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLabel window("bare window");
  const QScreen* screen = window.screen();
  window.resize(screen != nullptr
                    ? (screen->availableGeometry().size() - QSize(16, 48)).boundedTo(QSize(1600, 1000))
                    : QSize(640, 480));
  window.show();
  QTimer::singleShot(0, &window, [&window] { window.close(); });
  return application.exec();
}
