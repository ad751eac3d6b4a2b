// A CLI11 check for number options: decimal digits only, within a range,
// with a message that says which of the two is wrong.  Leading zeros are
// dropped before CLI11 converts the text, which would otherwise read "010"
// as octal.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zentrel::cli {

inline CLI::Validator DecimalNumber(long minimum, long maximum) {
  const std::string range = std::to_string(minimum) + " to " + std::to_string(maximum);
  return CLI::Validator(
      [minimum, maximum, range](std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return "invalid value '" + text + "': not a decimal number (digits 0-9 only)";
        }
        const size_t first = text.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : text.substr(first);
        if (digits.size() > 10 || std::stol(digits) < minimum || std::stol(digits) > maximum) {
          return "invalid value '" + text + "': out of range, expected " + range;
        }
        text = digits;
        return std::string();
      },
      "decimal " + range);
}

}  // namespace zentrel::cli
