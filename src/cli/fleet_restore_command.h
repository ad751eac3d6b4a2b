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

// Reads a backup file with the checks of ParseBackup, refusing anything that
// is not a regular file of a backup's size before reading it.
bool ReadBackupFile(const std::string& path, SavedNetwork* network, std::string* error);

}  // namespace zentrel::cli
