#include "devices/backup_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zentrel {

namespace {

namespace fs = std::filesystem;

// From UTF-8 as such: a narrow string would be taken in the ANSI code page
// on Windows.
fs::path FilePath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string CannotWrite(const std::string& path, const std::string& cause) {
  return "cannot write " + path + (cause.empty() ? "" : ": " + cause);
}

// Why a file could not be opened: the C library's words where it left them
// (the streams open through it).
std::string SystemCause() { return errno != 0 ? std::strerror(errno) : "it cannot be created"; }

}  // namespace

bool ReadBackupFile(const std::string& path, SavedNetwork* network, std::string* error) {
  const fs::path file = FilePath(path);
  std::error_code code;
  // Asked before opening: opening a FIFO or a device would wait for a
  // writer or read for ever.
  const fs::file_status status = fs::status(file, code);
  if (code || !fs::exists(status)) {
    *error = "cannot open " + path;
    return false;
  }
  if (!fs::is_regular_file(status)) {
    *error = path + " is not a regular file";
    return false;
  }
  const std::uintmax_t size = fs::file_size(file, code);
  if (!code && size > kBackupMaxBytes) {
    *error = path + ": the file is too large for a backup";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  // At most one byte past the limit: a file that grew since it was asked
  // about is still refused by size, not read whole.
  std::string text;
  text.resize(kBackupMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  SavedNetwork parsed;
  if (!ParseBackup(text, &parsed, error)) {
    *error = path + ": " + *error;
    return false;
  }
  *network = std::move(parsed);
  return true;
}

std::string BackupTemporaryPath(const std::string& path) { return path + ".partial"; }

bool CanWriteBackupFile(const std::string& path, std::string* error) {
  const fs::path probe = FilePath(BackupTemporaryPath(path));
  errno = 0;
  std::ofstream out(probe, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = CannotWrite(path, SystemCause());
    return false;
  }
  out.close();
  std::error_code ignored;
  fs::remove(probe, ignored);
  return true;
}

bool WriteBackupFile(const std::string& path, const SavedNetwork& network, std::string* error) {
  const fs::path temporary = FilePath(BackupTemporaryPath(path));
  std::error_code ignored;
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = CannotWrite(path, SystemCause());
      return false;
    }
    const std::string text = BackupJson(network);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    out.close();
    if (!out) {
      fs::remove(temporary, ignored);
      *error = CannotWrite(path, "the file could not be written whole (disk full?)");
      return false;
    }
  }
  std::error_code code;
  fs::rename(temporary, FilePath(path), code);
  if (code) {
    fs::remove(temporary, ignored);
    *error = CannotWrite(path, code.message());
    return false;
  }
  return true;
}

}  // namespace zentrel
