#include "devices/value_tables.h"

#include <cctype>
#include <initializer_list>

namespace zentrel {

namespace {

bool SameWord(std::string_view word, std::string_view lowerCase) {
  if (word.size() != lowerCase.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(word[i])) != lowerCase[i]) return false;
  }
  return true;
}

// Position of the word among the words, or -1.
int WordIndex(std::string_view word, std::initializer_list<const char*> words) {
  int index = 0;
  for (const char* candidate : words) {
    if (SameWord(word, candidate)) return index;
    ++index;
  }
  return -1;
}

bool FromWord(std::string_view word, std::initializer_list<const char*> words, int offset,
              int* value) {
  const int index = WordIndex(word, words);
  if (index < 0) return false;
  *value = index + offset;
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

const char* DhcpWord(int dhcp) { return dhcp == 1 ? "on" : "off"; }
bool DhcpFromWord(std::string_view word, int* dhcp) { return FromWord(word, {"off", "on"}, 0, dhcp); }

const char* FhdDownscaleWord(int outputClass) {
  return outputClass == 1 ? "hd" : outputClass == 2 ? "sd" : "fhd";
}
bool FhdDownscaleFromWord(std::string_view word, int* outputClass) {
  return FromWord(word, {"fhd", "hd", "sd"}, 0, outputClass);
}

const char* HdDownscaleWord(int outputClass) { return outputClass == 2 ? "sd" : "hd"; }
bool HdDownscaleFromWord(std::string_view word, int* outputClass) {
  return FromWord(word, {"hd", "sd"}, 1, outputClass);
}

const char* ScreenWord(int screenMode) { return screenMode == 0 ? "off" : "on"; }
bool ScreenFromWord(std::string_view word, int* screenMode) {
  return FromWord(word, {"off", "on"}, 0, screenMode);
}

const char* OsdWord(int osdMode) { return osdMode == 1 ? "on" : osdMode == 2 ? "off" : "auto"; }
bool OsdFromWord(std::string_view word, int* osdMode) {
  return FromWord(word, {"auto", "on", "off"}, 0, osdMode);
}

}  // namespace zentrel
