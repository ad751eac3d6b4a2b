// Backup files on disk, for every front end that keeps one: read with the
// checks that come before parsing, and written so that an earlier file of
// the name is never left half overwritten.  No printing: the messages come
// back in words and name the file.
#pragma once

#include <string>

#include "devices/fleet_backup.h"

namespace zentrel {

// Paths are UTF-8 on every system.  Refuses what is not a regular file, or
// is larger than any backup, before reading it ("cannot open PATH", "PATH is
// not a regular file", "PATH: the file is too large for a backup"), then
// checks everything ParseBackup checks ("PATH: the file has format version
// 9, ...").  Nothing is filled on failure.
bool ReadBackupFile(const std::string& path, SavedNetwork* network, std::string* error);

// Where a backup is first written: PATH with ".partial" added.
std::string BackupTemporaryPath(const std::string& path);

// Whether a file can be made where WriteBackupFile writes first, asked
// before devices are read rather than after ("cannot write PATH: cause").
bool CanWriteBackupFile(const std::string& path, std::string* error);

// BackupJson(network) into the temporary file, flushed and closed, then
// moved over `path`.  On any failure the temporary file is removed and a
// file already at `path` is left as it was ("cannot write PATH: cause").
bool WriteBackupFile(const std::string& path, const SavedNetwork& network, std::string* error);

}  // namespace zentrel
