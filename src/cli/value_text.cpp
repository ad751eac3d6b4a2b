/*
 * Adapts the device layer's name parser to a plain 32-byte buffer, copying only after success.
 */
#include "cli/value_text.h"

#include <cstring>

namespace zentrel::cli {

bool ParseDeviceName(std::string_view text, uint8_t name[32]) {
  TextField field{};
  if (!zentrel::ParseDeviceName(text, &field)) return false;
  std::memcpy(name, field.data(), field.size());
  return true;
}

}  // namespace zentrel::cli
