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
// Reads only the devices at these addresses, their kinds asked of each
// address alone (no scan); the addresses that did not answer go to
// `missing`.
std::vector<InventoryDevice> ReadAddresses(const std::vector<Ipv4Address>& addresses, int parallel,
                                           std::vector<Ipv4Address>* missing);

struct FleetArguments {
  int seconds = 5;
  int parallel = kFleetReadParallel;
  bool csv = false;
  bool json = false;
  std::string rxIp;
  std::string txIp;
  bool force = false;  // route
  int routeSeconds = 1;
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
