// The commands that work on a whole network: inventory, routes, route,
// backup and restore.  Each checks its arguments before the link comes up.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "devices/fleet_inventory.h"
#include "devices/fleet_runner.h"
#include "link/link_config.h"

namespace zentrel::cli {

// Scans and reads every device found, with a line on standard error as each
// one finishes (inventory, routes and restore).
std::vector<InventoryDevice> ScanAndRead(int seconds, int parallel);

struct FleetArguments {
  int seconds = 5;
  int parallel = kFleetReadParallel;
  bool csv = false;
  bool json = false;
  std::string rxIp;
  std::string txIp;
  // backup and restore
  std::string file;
  std::vector<std::string> addresses;
  bool dryRun = false;
  bool network = false;
  std::string fromMac;
  std::string toIp;
};

struct FleetCommands {
  CLI::App* inventory = nullptr;
  CLI::App* routes = nullptr;
  CLI::App* route = nullptr;
  CLI::App* backup = nullptr;
  CLI::App* restore = nullptr;
  FleetArguments args;

  bool Parsed() const;
};

void AddFleetCommands(CLI::App& app, FleetCommands* commands);
// The exit status of the command that was parsed.
int RunFleetCommand(const FleetCommands& commands, const LinkConfig& link);

}  // namespace zentrel::cli
