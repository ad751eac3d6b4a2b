/*
 * Turns the bytes of a connection into lines and lines into words, and writes words and free text
 * back in the same ASCII form. The splitter keeps an unfinished line between calls, so a line may
 * arrive in pieces; the other functions keep no state. SplitControlWords undoes what
 * QuoteControlWord writes, so the escapes of the two must change together.
 */
#include "server/control/control_line.h"

namespace zentrel::server {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(unsigned char byte, std::string* out) {
  out->append("\\x");
  // High half first: byte 0xC3 becomes \xC3.
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 15]);
}

bool Printable(unsigned char byte) { return byte >= ' ' && byte <= 0x7E; }

}  // namespace

void ControlLineSplitter::Add(std::string_view bytes, std::vector<Line>* lines) {
  for (const char c : bytes) {
    const bool lf = c == '\n';
    if (c == '\r' || lf) {
      // CR LF is one end, so the LF after a CR ends no second, empty line.
      const bool secondHalf = lf && afterCr_;
      // Set only after secondHalf has read the old value. It outlives the call, so a CR LF split
      // over two reads still ends one line.
      afterCr_ = c == '\r';
      if (secondHalf) continue;
      if (skipping_) {
        skipping_ = false;  // refused when it passed the limit
      } else {
        lines->push_back(Line{std::move(partial_), false});
      }
      partial_.clear();
      continue;
    }
    afterCr_ = false;
    if (skipping_) continue;
    // A line of exactly 4096 bytes passes; the 4097th byte has it refused.
    if (partial_.size() >= kControlLineLimit) {
      // Refused at once, not at its end: a peer that never ends the line
      // learns of it, and the bytes are dropped as they come.
      lines->push_back(Line{std::string(), true});
      partial_.clear();
      skipping_ = true;
      continue;
    }
    partial_.push_back(c);
  }
}

bool SplitControlWords(std::string_view line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      *error = "not a line of printable ASCII";
      return false;
    }
  }
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Both digits must be there, else the next branch takes the x as a plain character: \x4G in
      // quotes gives x4G.
      if (c == '\\' && i + 3 < line.size() && line[i + 1] == 'x' && HexDigit(line[i + 2]) >= 0 &&
          HexDigit(line[i + 3]) >= 0) {
        // A byte a line cannot carry as it is (a name in UTF-8).
        word.push_back(static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3])));
        i += 3;
      } else if (c == '\\' && i + 1 < line.size()) {
        word.push_back(line[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) words->push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else {
      word.push_back(c);
    }
    // An opening quote counts as well, so "" gives an empty word, and a"b c"d is the one word ab
    // cd.
    inWord = true;
  }
  // On this failure `words` still holds the words cut before the open quote.
  if (quoted) {
    *error = "a quote is not closed";
    return false;
  }
  if (inWord) words->push_back(std::move(word));
  return true;
}

std::string QuoteControlWord(std::string_view word) {
  bool plain = !word.empty();
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    // Unlike Printable this also refuses the space, which would cut the word in two.
    if (byte <= ' ' || byte > 0x7E || c == '"' || c == '\\') plain = false;
  }
  if (plain) return std::string(word);
  std::string quoted = "\"";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (!Printable(byte)) {
      AppendEscaped(byte, &quoted);
      continue;
    }
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Quotes and backslashes stay as they are, so the escapes cannot be told from the same characters
// in the text.
std::string ControlLineText(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (Printable(byte)) {
      safe.push_back(c);
    } else {
      AppendEscaped(byte, &safe);
    }
  }
  return safe;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace zentrel::server
