// The yardstick for the desktop program's start-up: the smallest Qt Widgets
// program that shows a window, closed as soon as it is up.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLabel window("bare window");
  window.resize(640, 480);
  window.show();
  QTimer::singleShot(0, &window, [&window] { window.close(); });
  return application.exec();
}
