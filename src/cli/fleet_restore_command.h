// `backup` and `restore`: every setting of a network into one file, and back.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "cli/fleet_commands.h"
#include "devices/fleet_backup.h"
#include "link/link_config.h"

namespace zentrel::cli {

void AddBackupRestoreCommands(CLI::App& app, FleetCommands* commands);
// The file and the options are checked first: a bad one ends with status 2
// before the link comes up.
int RunBackupRestoreCommand(const FleetCommands& commands, const LinkConfig& link);

}  // namespace zentrel::cli
