/*
 * Prints the collected rows as a table with bars between the columns, and supplies the number
 * formatting and the clock for the figures. Printing goes over the rows twice, since the widest
 * cell of each column must be known before the first line goes out.
 */
#include "bench_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace zentrel::bench {

void Report::Print() const {
  const Row head{"measure", "zentrel", "baseline", "ratio", "goal"};
  size_t width[5] = {};
  auto widen = [&](const Row& row) {
    const std::string* cells[5] = {&row.measure, &row.zentrel, &row.baseline, &row.ratio,
                                   &row.goal};
    for (int i = 0; i < 5; ++i) width[i] = std::max(width[i], cells[i]->size());
  };
  widen(head);
  for (const Row& row : rows_) widen(row);
  auto print = [&](const Row& row) {
    const std::string* cells[5] = {&row.measure, &row.zentrel, &row.baseline, &row.ratio,
                                   &row.goal};
    std::printf("|");
    for (int i = 0; i < 5; ++i)
      std::printf(" %-*s |", static_cast<int>(width[i]), cells[i]->c_str());
    std::printf("\n");
  };
  print(head);
  std::printf("|");
  // Two more than the width, for the spaces around each cell: width 7 gives 9 dashes.
  for (size_t w : width) std::printf("%s|", std::string(w + 2, '-').c_str());
  std::printf("\n");
  for (const Row& row : rows_) print(row);
  std::fflush(stdout);
}

// The format must take exactly one double, as "%.1f" does; text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace zentrel::bench
