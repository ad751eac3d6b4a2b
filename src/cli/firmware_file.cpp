/*
 * Loads a whole regular file into memory through one open handle, so that the size check and the
 * read concern the same file. Each check that fails fills the message and returns false; the
 * caller's image is assigned only after the last one has passed.
 */
#include "cli/firmware_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace zentrel::cli {

namespace {

// Lets unique_ptr close the file on every return path; it is not called for a null pointer.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

bool ReadFirmwareFile(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open firmware file '" + path + "': " + Reason(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) {
    *error = "cannot read firmware file '" + path + "': " + Reason(errno);
    return false;
  }
  // Devices, pipes and directories have no size to check up front.
  if (!S_ISREG(info.st_mode)) {
    *error = "firmware file '" + path + "' is not a regular file";
    return false;
  }
  // 2147483647 bytes still pass and 2147483648 are refused, before any memory is reserved.
  if (info.st_size > kLargestImage) {
    *error = "firmware file '" + path + "' is too large: " + std::to_string(info.st_size) +
             " bytes (the limit is under 2 GiB)";
    return false;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for firmware file '" + path + "' (" +
             std::to_string(info.st_size) + " bytes)";
    return false;
  }
  // An empty file skips fread, since data() of an empty vector may be null; it ends as a success
  // with an empty image.
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got != bytes.size() || std::ferror(file.get())) {
    *error = "cannot read firmware file '" + path + "': read " + std::to_string(got) + " of " +
             std::to_string(bytes.size()) + " bytes";
    return false;
  }
  // A file that grew after the size was taken would be sent cut short.
  if (std::fgetc(file.get()) != EOF) {
    *error = "firmware file '" + path + "' changed while it was read";
    return false;
  }
  *image = std::move(bytes);
  return true;
}

}  // namespace zentrel::cli
