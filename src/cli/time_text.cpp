/*
 * Takes the system clock's time, splits it into a calendar date and a time of day, and prints both
 * as one UTC stamp.
 */
#include "cli/time_text.h"

#include <chrono>
#include <cstdio>

namespace zentrel::cli {

// The calendar from <chrono> rather than gmtime_r, which Windows lacks.
std::string UtcNow() {
  using namespace std::chrono;
  // Rounding down drops the fraction: 59.9 seconds prints as 59, never as 60.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace zentrel::cli
