// The scan time the operator typed, as the scan and its monitor use it.
#pragma once

#include <string>

namespace zentrel {

// The largest scan time whose millisecond figure still fits a signed 32-bit
// number; longer times are cut to it.
inline constexpr int kMaxScanSeconds = 2147483;

// Reads the text as a signed decimal number the way the C library does
// (leading blanks, optional sign, digits up to the first other character;
// nothing readable counts as 0).  0 becomes 1 so that an empty box still
// gives a one-second scan.
int ScanSecondsFromText(const std::string& text);

}  // namespace zentrel
