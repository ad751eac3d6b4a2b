// Firmware files as the upgrade dialogs and the client load them: one set of
// limits and one set of messages.  The file is checked to be a regular file
// before it is opened (a FIFO would hold the open for ever) and mapped
// read-only rather than copied, so an image near the 2 GiB limit does not
// have to fit in memory twice.
#pragma once

#include <cstdint>
#include <string>

#include "link/socket_port.h"

namespace zentrel {

// The upload carries the image size as a signed 32-bit count.
inline constexpr int64_t kLargestImage = 0x7FFFFFFF;

enum class FirmwareFileProblem {
  None,
  CannotOpen,  // missing, no permission, ...
  NotRegular,  // a directory, FIFO, device, ...
  TooLarge,    // 2 GiB or more
  Empty,       // only where an empty image is refused
};

// The image of one firmware file, mapped for as long as the object lives.
class FirmwareImage {
 public:
  FirmwareImage() = default;
  ~FirmwareImage() { FileUnmap(&file_); }
  FirmwareImage(FirmwareImage&& other) noexcept : file_(other.file_) { other.file_ = MappedFile{}; }
  FirmwareImage& operator=(FirmwareImage&& other) noexcept;
  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  // Never null, also for an empty image.
  const uint8_t* Data() const;
  int32_t Size() const { return static_cast<int32_t>(file_.size); }

 private:
  friend FirmwareFileProblem LoadFirmwareFile(const std::string&, bool, FirmwareImage*,
                                              std::string*);
  MappedFile file_;
};

// Loads the file into `image`.  With allowEmpty false a file of 0 bytes is
// refused (Empty).  On a problem `image` is left as it was and `reason`
// holds the system's words where there are any.
FirmwareFileProblem LoadFirmwareFile(const std::string& path, bool allowEmpty, FirmwareImage* image,
                                     std::string* reason);

// "cannot open firmware file 'PATH': REASON", "firmware file 'PATH' is not a
// regular file", "... is too large (the limit is under 2 GiB)", "... is empty".
std::string FirmwareFileMessage(FirmwareFileProblem problem, const std::string& path,
                                const std::string& reason);

}  // namespace zentrel
