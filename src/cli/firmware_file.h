// Loading a firmware image from disk before anything goes to a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrel::cli {

// The upload carries the image size as a signed 32-bit count.
inline constexpr int64_t kLargestImage = 0x7FFFFFFF;

// Reads the whole file.  Returns false with a message when the file cannot
// be opened or read, is not a regular file, or holds 2 GiB or more; a file
// that size is refused before any of it is read.
bool ReadFirmwareFile(const std::string& path, std::vector<uint8_t>* image, std::string* error);

}  // namespace zentrel::cli
