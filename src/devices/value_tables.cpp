/*
 * Translates setting values both ways: between device values and the list positions of the setup
 * pages, and between device values and the client's words. The functions that turn a value read
 * into a list position give position 0 for an unlisted value, so a page has an item to select. The
 * word functions for list settings hand over to a WordList, whose Word and FromWord share one
 * rule: value = first + position. Nothing here keeps state, so calls can come in any order.
 */
#include "devices/value_tables.h"

#include <cctype>

namespace zentrel {

namespace {

// Only `word` is folded, so the table's words must already be lower case.
bool SameWord(std::string_view word, std::string_view lowerCase) {
  if (word.size() != lowerCase.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    // tolower is undefined for negative values other than EOF, so a char above 0x7F goes through
    // unsigned char first.
    if (std::tolower(static_cast<unsigned char>(word[i])) != lowerCase[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t BaudrateForIndex(int index) {
  if (index >= 1 && index < static_cast<int>(kBaudrates.size())) {
    return kBaudrates[static_cast<size_t>(index)];
  }
  return kBaudrates[0];
}

int IndexForBaudrate(int baudrate) {
  for (size_t i = 0; i < kBaudrates.size(); ++i) {
    // Compared in 64 bits, so a negative value matches no rate instead of wrapping to a large
    // unsigned one.
    if (static_cast<int64_t>(kBaudrates[i]) == baudrate) return static_cast<int>(i);
  }
  return 0;
}

int StreamOutputPathForIndex(int index) { return index >= 1 && index <= 3 ? index : 0; }
int IndexForStreamOutputPath(int path) { return path >= 1 && path <= 3 ? path : 0; }

int FhdDownscaleForIndex(int index) { return index; }
int IndexForFhdDownscale(int outputClass) {
  return outputClass == 1 || outputClass == 2 ? outputClass : 0;
}

int HdDownscaleForIndex(int index) { return index + 1; }
int IndexForHdDownscale(int outputClass) { return outputClass == 2 ? 1 : 0; }

int ScreenModeForIndex(int index) { return index == 1 ? 0 : 1; }
int IndexForScreenMode(int screenMode) { return screenMode == 0 ? 1 : 0; }

int OsdModeForIndex(int index) { return index == 1 || index == 2 ? index : 0; }
int IndexForOsdMode(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

const char* LanStatusWord(int lanStatus) { return lanStatus != 0 ? "Link Up" : "Link Down"; }
const char* VideoLockWord(int videoLockMode) { return videoLockMode != 0 ? "Lock" : "Unlock"; }
const char* HdcpWord(int videoHdcpMode) { return videoHdcpMode != 0 ? "On" : "Off"; }

const char* WordList::Word(int value) const {
  const int index = value - first;
  // For kHdDownscaleWords (first 1), value 2 gives index 1, "sd"; value 5 gives index 4, past both
  // words, so the fallback "hd" is returned.
  if (index >= 0 && index < static_cast<int>(words.size()))
    return words[static_cast<size_t>(index)];
  return words[static_cast<size_t>(fallback)];
}

// The fallback plays no part here: an unknown word leaves `value` untouched.
bool WordList::FromWord(std::string_view word, int* value) const {
  for (size_t i = 0; i < words.size(); ++i) {
    if (SameWord(word, words[i])) {
      *value = first + static_cast<int>(i);
      return true;
    }
  }
  return false;
}

const char* DhcpWord(int dhcp) { return kDhcpWords.Word(dhcp); }
bool DhcpFromWord(std::string_view word, int* dhcp) { return kDhcpWords.FromWord(word, dhcp); }
const char* FhdDownscaleWord(int outputClass) { return kFhdDownscaleWords.Word(outputClass); }
bool FhdDownscaleFromWord(std::string_view word, int* outputClass) {
  return kFhdDownscaleWords.FromWord(word, outputClass);
}
const char* HdDownscaleWord(int outputClass) { return kHdDownscaleWords.Word(outputClass); }
bool HdDownscaleFromWord(std::string_view word, int* outputClass) {
  return kHdDownscaleWords.FromWord(word, outputClass);
}
const char* ScreenWord(int screenMode) { return kScreenWords.Word(screenMode); }
bool ScreenFromWord(std::string_view word, int* screenMode) {
  return kScreenWords.FromWord(word, screenMode);
}
const char* OsdWord(int osdMode) { return kOsdWords.Word(osdMode); }
bool OsdFromWord(std::string_view word, int* osdMode) { return kOsdWords.FromWord(word, osdMode); }

}  // namespace zentrel
