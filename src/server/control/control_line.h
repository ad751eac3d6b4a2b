// The control port's lines: what room control processors send (ASCII
// commands, one a line, ending in CR, LF or CR LF) cut out of a byte stream,
// and cut into words.  A word with spaces is written in double quotes;
// inside quotes a backslash makes the next character plain (\" and \\), and
// \xHH stands for a byte a line cannot carry (a name in UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::server {

// The longest line taken; a longer one is refused and skipped to its end.
inline constexpr size_t kControlLineLimit = 4096;

// Cuts lines out of the bytes of a connection as they arrive.
class ControlLineSplitter {
 public:
  struct Line {
    std::string text;      // without its end
    bool tooLong = false;  // the line passed the limit; text is empty
  };

  // Adds bytes; the lines they complete are appended to `lines`.
  void Add(std::string_view bytes, std::vector<Line>* lines);

 private:
  std::string partial_;
  bool skipping_ = false;  // in a line that passed the limit
  bool afterCr_ = false;   // the last byte was CR: an LF next ends nothing
};

// Cuts a line into words.  False with the error's words for a byte that is
// not printable ASCII (tab counts as a space) or a quote left open.
bool SplitControlWords(std::string_view line, std::vector<std::string>* words, std::string* error);

// A word as a line writes it: in quotes, escaped, when it is empty or has a
// space, a quote, a backslash or a byte outside printable ASCII.
std::string QuoteControlWord(std::string_view word);

// Free text (an error's words from elsewhere) made safe for one line: a byte
// outside printable ASCII is written \xHH, as QuoteControlWord writes it in
// a word, so that no CR or LF from a device or a peer can end a line early
// and make the next look like an answer.
std::string ControlLineText(std::string_view text);

// ASCII lower case, for command words in any case.
std::string LowerAscii(std::string_view text);

}  // namespace zentrel::server
