#include "console/app_icon.h"

#include <algorithm>

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zentrel {

QPixmap ZentrelIconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 64-unit grid.
  painter.scale(size / 64.0, size / 64.0);

  QLinearGradient background(0, 0, 0, 64);
  background.setColorAt(0, QColor(0x1f, 0x6f, 0xb5));
  background.setColorAt(1, QColor(0x0b, 0x3a, 0x6e));
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  // A transmitter box on the left sends to a screen on the right.
  painter.setBrush(QColor(0xe8, 0xf1, 0xfa));
  painter.drawRoundedRect(QRectF(8, 34, 16, 12), 2, 2);
  painter.drawRoundedRect(QRectF(34, 24, 24, 17), 2, 2);
  painter.drawRect(QRectF(44, 41, 4, 5));
  painter.drawRect(QRectF(39, 46, 14, 3));
  painter.setBrush(QColor(0x2b, 0x8a, 0xd8));
  painter.drawRect(QRectF(37, 27, 18, 11));

  // Signal arcs rising from the transmitter.
  QPen wave(QColor(0xff, 0xa6, 0x2b), 3.2, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(wave);
  painter.setBrush(Qt::NoBrush);
  for (int ring = 0; ring < 3; ++ring) {
    const qreal radius = 6 + ring * 5.0;
    painter.drawArc(QRectF(16 - radius, 34 - radius, 2 * radius, 2 * radius), 30 * 16, 60 * 16);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xff, 0xa6, 0x2b));
  painter.drawEllipse(QPointF(16, 34), 2.6, 2.6);
  return pixmap;
}

namespace {

// Draws each size when it is first asked for, not all of them at start-up
// (the window system may never ask for most), and keeps what it drew.
class ZentrelIconEngine : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::max(1, std::min(size.width(), size.height()));
    for (const QPixmap& drawn : drawn_) {
      if (drawn.width() == side) return drawn;
    }
    drawn_.push_back(ZentrelIconPixmap(side));
    return drawn_.back();
  }
  QIconEngine* clone() const override { return new ZentrelIconEngine(*this); }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) sizes.append(QSize(side, side));
    return sizes;
  }

 private:
  QList<QPixmap> drawn_;
};

}  // namespace

QIcon ZentrelIcon() { return QIcon(new ZentrelIconEngine); }

}  // namespace zentrel
