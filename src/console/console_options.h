// Command-line options of the desktop program: where the link listens and
// which devices it talks to, the demo on simulated devices, and a few aids
// for unattended runs (tests, screenshots).
#pragma once

#include <string>

#include "link/link_config.h"

namespace zentrel {

inline constexpr int kDefaultDemoTransmitters = 4;
inline constexpr int kDefaultDemoReceivers = 8;
// Each kind gets its own 127.0.x.0/24 block, host numbers 1 and up.
inline constexpr int kMaxDemoDevicesPerKind = 250;

struct ConsoleOptions {
  LinkConfig link;
  bool linkOptionGiven = false;

  bool demo = false;
  int demoTransmitters = kDefaultDemoTransmitters;
  int demoReceivers = kDefaultDemoReceivers;

  bool help = false;
  bool version = false;

  // Unattended runs.
  bool startScan = false;      // presses Start Scan once the window is up
  bool printScan = false;      // when a scan ends: prints the title and devices, closes
  int escapeAfterMs = -1;      // presses Escape after this many milliseconds
  std::string screenshotPath;  // saves a picture of the window here
  int screenshotDelayMs = 1000;
  // Shows this tab (0 scan, 1 Tx, 2 Rx) once the window is up, or with
  // startScan once the scan has ended; then picks this item of the setup
  // page's device selector (-1: none).
  int startTab = 0;
  int pickItem = -1;
};

// Parses the program's arguments (argv[0] is the program name).  Accepts
// "--name value" and "--name=value".  Returns 0, or -1 with a one-line
// reason in *error.
int ParseConsoleOptions(int argc, const char* const* argv, ConsoleOptions* options,
                        std::string* error);

// The text of --help.
std::string ConsoleUsage(const std::string& programName);

}  // namespace zentrel
