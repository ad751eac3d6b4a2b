// zentrel: the desktop program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "console/console_options.h"
#include "console/zentrel_app.h"
#include "zentrel_version.h"

int main(int argc, char** argv) {
  using namespace zentrel;
  const std::string programName = "zentrel";
  // --help and --version must work without a display, so they are answered
  // before Qt starts.
  ConsoleOptions options;
  std::string error;
  if (ParseConsoleOptions(argc, argv, &options, &error) == 0) {
    if (options.help) {
      std::fputs(ConsoleUsage(programName).c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::printf("%s %s\n", programName.c_str(), ZENTREL_VERSION);
      return 0;
    }
  }

  // Qt takes its own options (-platform, -style, ...) out of argv; the rest
  // must all be ours.
  QApplication application(argc, argv);
  if (ParseConsoleOptions(argc, argv, &options, &error) != 0) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(), error.c_str(),
                 programName.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(ConsoleUsage(programName).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", programName.c_str(), ZENTREL_VERSION);
    return 0;
  }

  int status = 0;
  {
    CZentrelApp theApp(options);
    status = theApp.InitInstance();
    if (theApp.MustEndProcessNow()) {
      // A scan thread still runs on the closed link; end before the
      // process's own clean-up runs beneath it.
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(status);
    }
  }
  return status;
}
