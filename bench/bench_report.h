// Collects benchmark rows and prints them as one table.
#pragma once

#include <string>
#include <vector>

namespace zentrel::bench {

struct Row {
  std::string measure;
  std::string zentrel;
  std::string baseline;
  std::string ratio;
  std::string goal;
};

class Report {
 public:
  void Add(Row row) { rows_.push_back(std::move(row)); }
  void Print() const;

 private:
  std::vector<Row> rows_;
};

std::string Format(const char* format, double value);
double NowSeconds();

}  // namespace zentrel::bench
