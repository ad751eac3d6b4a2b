/*
 * Turns the typed scan time into the number of seconds the scan uses.
 */
#include "console/scan_time.h"

namespace zentrel {

int ScanSecondsFromText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Cutting the value after each digit keeps it small, so a long digit string cannot overflow.
    if (value > kMaxScanSeconds) value = kMaxScanSeconds;
  }
  int seconds = static_cast<int>(negative ? -value : value);
  return seconds == 0 ? 1 : seconds;
}

}  // namespace zentrel
