/*
 * Checks a firmware file and maps it read-only into a FirmwareImage, or yields a problem code that
 * is worded separately for the user. Each mapping has one owner, which unmaps it.
 */
#include "upgrade/firmware_file.h"

namespace zentrel {

namespace {

const uint8_t kNoBytes[1] = {0};

}  // namespace

FirmwareImage& FirmwareImage::operator=(FirmwareImage&& other) noexcept {
  if (this != &other) {
    // Released before file_ is overwritten, which would lose the old mapping; without the self
    // check this would unmap the data being moved.
    FileUnmap(&file_);
    file_ = other.file_;
    // Keeps the source's destructor from unmapping what now belongs here.
    other.file_ = MappedFile{};
  }
  return *this;
}

const uint8_t* FirmwareImage::Data() const { return file_.data != nullptr ? file_.data : kNoBytes; }

FirmwareFileProblem LoadFirmwareFile(const std::string& path, bool allowEmpty, FirmwareImage* image,
                                     std::string* reason) {
  reason->clear();
  int64_t size = 0;
  int error = 0;
  const int kind = FileRegularSize(path.c_str(), &size, &error);
  if (kind < 0) {
    *reason = FileErrorText(error);
    return FirmwareFileProblem::CannotOpen;
  }
  if (kind == 0) return FirmwareFileProblem::NotRegular;
  // 2147483647 bytes pass and one more is refused, so Size() can narrow to 32 bits without loss.
  if (size > kLargestImage) return FirmwareFileProblem::TooLarge;

  MappedFile mapped;
  error = FileMapReadOnly(path.c_str(), kLargestImage, &mapped);
  // The file may have been replaced between the look and the open.
  if (error == FileErrorNotRegular()) return FirmwareFileProblem::NotRegular;
  if (error == FileErrorTooLarge()) return FirmwareFileProblem::TooLarge;
  if (error != 0) {
    *reason = FileErrorText(error);
    return FirmwareFileProblem::CannotOpen;
  }
  // Judges the mapped size, since the earlier one may describe a replaced file.
  if (mapped.size == 0 && !allowEmpty) {
    FileUnmap(&mapped);
    return FirmwareFileProblem::Empty;
  }
  // The old image is given up only here, after the last check that can fail.
  FileUnmap(&image->file_);
  image->file_ = mapped;
  return FirmwareFileProblem::None;
}

std::string FirmwareFileMessage(FirmwareFileProblem problem, const std::string& path,
                                const std::string& reason) {
  const std::string file = "firmware file '" + path + "'";
  switch (problem) {
    case FirmwareFileProblem::None:
      return "";
    case FirmwareFileProblem::CannotOpen:
      return "cannot open " + file + (reason.empty() ? "" : ": " + reason);
    case FirmwareFileProblem::NotRegular:
      return file + " is not a regular file";
    case FirmwareFileProblem::TooLarge:
      return file + " is too large (the limit is under 2 GiB)";
    case FirmwareFileProblem::Empty:
      return file + " is empty";
  }
  return file + " cannot be used";
}

}  // namespace zentrel
