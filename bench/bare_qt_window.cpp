// The yardstick for the desktop program's start-up: the smallest Qt Widgets
// program that shows a window, closed as soon as it has been drawn once.
// The window takes the size the desktop program takes on a first start (most
// of the screen, at most 1600 x 1000).  Closing at the first turn of the
// event loop, as it did, often closed it before the X server had asked for
// the first paint: no backing store, no fonts, no glyphs, a yardstick that
// had done less than any window a user sees.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace {

class BareWindow : public QLabel {
 public:
  BareWindow() : QLabel("bare window") {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!closing_) QTimer::singleShot(0, this, [this] { close(); });
    closing_ = true;
  }

 private:
  bool closing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  BareWindow window;
  const QScreen* screen = window.screen();
  window.resize(
      screen != nullptr
          ? (screen->availableGeometry().size() - QSize(16, 48)).boundedTo(QSize(1600, 1000))
          : QSize(640, 480));
  window.show();
  return application.exec();
}
