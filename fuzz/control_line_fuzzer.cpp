// Feeds arbitrary bytes, cut into arbitrary pieces, to the control port's
// line splitter, and each line to the word splitter.  Input: a byte of
// piece-size seed, then the stream.  Checks: no line passes the limit, a
// refused line is empty, and every word read back from its quoted form is
// itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "server/control/control_line.h"

using namespace zentrel::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t pieceSeed = data[0];
  ControlLineSplitter splitter;
  std::vector<ControlLineSplitter::Line> lines;
  size_t offset = 1;
  while (offset < size) {
    size_t piece = 1 + (pieceSeed % 61);
    pieceSeed = static_cast<uint8_t>(pieceSeed * 31 + 7);
    if (piece > size - offset) piece = size - offset;
    zentrel::fuzz::ExactCopy copy(data + offset, piece);
    splitter.Add(std::string_view(reinterpret_cast<const char*>(copy.bytes), copy.size), &lines);
    offset += piece;
  }
  for (const ControlLineSplitter::Line& line : lines) {
    if (line.text.size() > kControlLineLimit) __builtin_trap();
    if (line.tooLong && !line.text.empty()) __builtin_trap();
    std::vector<std::string> words;
    std::string error;
    if (!SplitControlWords(line.text, &words, &error)) continue;
    for (const std::string& word : words) {
      std::vector<std::string> again;
      if (!SplitControlWords(QuoteControlWord(word), &again, &error)) __builtin_trap();
      if (again.size() != 1 || again[0] != word) __builtin_trap();
    }
  }
  return 0;
}
