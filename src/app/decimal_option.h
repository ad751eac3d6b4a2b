// Number options, every one the same way: decimal digits only ("010" is
// ten, never eight), within a range, checked as the command line is parsed
// with ParseNumberOption's messages ("invalid value '0x10' for --seconds:
// not a decimal number (digits 0-9 only)", "... out of range, expected a
// port from 1 to 65535"), a usage error like any other.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "app/link_options.h"

namespace zentrel::app {

// `expected` describes the range for the message ("a number from 1 to 256");
// *value keeps its default unless the option is given.
inline CLI::Option* AddNumberOption(CLI::App* app, const std::string& name, int* value,
                                    long minimum, long maximum, const std::string& expected,
                                    const std::string& description) {
  // Taken as text: CLI11's own conversion would read a leading 0 as octal.
  CLI::Option* option = app->add_option_function<std::string>(
      name,
      [=](const std::string& text) {
        long parsed = 0;
        std::string error;
        if (!ParseNumberOption(text, minimum, maximum, name, expected, &parsed, &error)) {
          throw CLI::ValidationError(error);
        }
        *value = static_cast<int>(parsed);
      },
      description);
  option->default_str(std::to_string(*value))->type_name("NUMBER");
  return option;
}

inline std::string NumberRange(long minimum, long maximum) {
  return "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
}
inline std::string SecondsRange(long minimum, long maximum) {
  return "a number of seconds from " + std::to_string(minimum) + " to " + std::to_string(maximum);
}

// The scan time every command that scans takes.
inline constexpr long kMaxScanSeconds = 2147483;

}  // namespace zentrel::app
