// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrel::fuzz {

// Rewrites the header and data sums of every frame that starts in the bytes,
// so that mutations reach the code behind the checksum tests.
void RepairFrameSums(std::vector<uint8_t>& bytes);

// Copies a piece of the input into a heap block of exactly its size, so that
// any read past the end is caught.
struct ExactCopy {
  ExactCopy(const uint8_t* data, size_t size);
  ~ExactCopy();
  ExactCopy(const ExactCopy&) = delete;
  ExactCopy& operator=(const ExactCopy&) = delete;
  uint8_t* bytes;
  size_t size;
};

}  // namespace zentrel::fuzz
