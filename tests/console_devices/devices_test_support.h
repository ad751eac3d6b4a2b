// Helpers shared by the Devices tab's tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "support/sim_fixture.h"

namespace zentrel::test {

// Simulated devices on loopback at 127.0.1.1 upwards, transmitters first,
// the link quiet.
inline LoopbackOptions QuietNetwork(int transmitters, int receivers) {
  LoopbackOptions options;
  options.transmitters = transmitters;
  options.receivers = receivers;
  options.logSink = LogSink::None;
  return options;
}

// With ZENTREL_SCREENSHOT_DIR set, the widget is saved there as a PNG
// picture (run under a real display or Xvfb to look at it).
inline void SaveScreenshot(QWidget& widget, const QString& name) {
  const QByteArray dir = qgetenv("ZENTREL_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  widget.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
}

}  // namespace zentrel::test
