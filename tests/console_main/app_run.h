// Runs the application's whole start-up and modal window in a test: the
// checks run inside the window's own event loop, and the window is closed
// afterwards whatever they found, so a failing check cannot hang the run.
#pragma once

#include <functional>

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include "console/console_options.h"
#include "console/property_sheet.h"
#include "console/zentrel_app.h"

namespace zentrel::test {

// Options for a run on loopback: free ports, quiet link, a fixed host address.
inline ConsoleOptions LoopbackOptions(const uint8_t host[4] = nullptr) {
  static const uint8_t kLoopback[4] = {127, 0, 0, 1};
  ConsoleOptions options;
  options.link.hostTcpPort = 0;
  options.link.hostUdpPort = 0;
  options.link.hostAddressGiven = true;
  for (int i = 0; i < 4; ++i) options.link.hostAddress[i] = (host ? host : kLoopback)[i];
  options.link.discoveryAddress[0] = 127;
  options.link.discoveryAddress[1] = 255;
  options.link.discoveryAddress[2] = 255;
  options.link.discoveryAddress[3] = 255;
  options.link.logSink = LogSink::None;
  return options;
}

// Starts the application; `inside` runs once the window is up.  Unless
// `inside` closed the window itself, it is closed with Escape afterwards.
// Returns InitInstance's status.
inline int RunApp(CZentrelApp& app, const std::function<void(CMyPropertySheet&)>& inside) {
  QTimer::singleShot(0, [&app, inside] {
    CMyPropertySheet* sheet = app.Sheet();
    if (sheet == nullptr) return;
    if (QTest::qWaitForWindowExposed(sheet)) inside(*sheet);
    if (app.Sheet() != nullptr && app.Sheet()->isVisible()) {
      QTest::keyClick(app.Sheet(), Qt::Key_Escape);
    }
  });
  return app.InitInstance();
}

}  // namespace zentrel::test
