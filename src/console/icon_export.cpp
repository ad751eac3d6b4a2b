// zentrel-icon-export DIR: writes the program's icon as the PNG files of the
// hicolor theme (DIR/NxN/apps/zentrel.png), so that menus and docks show the
// very picture the window draws.  A build tool; it is not installed.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QString>

#include "console/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  QGuiApplication application(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = folder + QStringLiteral("/zentrel.png");
    if (!QDir().mkpath(folder) || !zentrel::ZentrelIconPixmap(size).save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
