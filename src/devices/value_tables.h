// The value tables of the setup pages and the client, with their words: the
// list items and the value each item stands for, how a value read selects an
// item, the status words, and the client's words for the list settings.  A
// front end takes its lists and words from here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zentrel {

// UART baud rates, in the order the pages list them.
inline constexpr std::array<uint32_t, 8> kBaudrates = {115200, 57600, 38400, 28800,
                                                       19200,  9600,  4800,  2400};
// Item 0 ("115200") for any index outside the list.
uint32_t BaudrateForIndex(int index);
// Item 0 for a value not in the list.
int IndexForBaudrate(int baudrate);

// Stream output path: item position = value, 0 to 3.
inline constexpr std::array<const char*, 4> kStreamOutputPathItems = {
    "Loopthrough and Network Output", "Disable Network Output", "Disable Loopthrough Output",
    "Disable All Video Output"};
int StreamOutputPathForIndex(int index);
int IndexForStreamOutputPath(int path);

// Downscale of a Full HD source: item position = output class 0 to 2.
inline constexpr std::array<const char*, 3> kFhdDownscaleItems = {"Full HD", "Full HD -> HD",
                                                                  "Full HD -> SD"};
int FhdDownscaleForIndex(int index);
int IndexForFhdDownscale(int outputClass);
// Downscale of an HD source: output class = item position + 1.
inline constexpr std::array<const char*, 2> kHdDownscaleItems = {"HD", "HD -> SD"};
int HdDownscaleForIndex(int index);
int IndexForHdDownscale(int outputClass);

// Screen mode: item 0 "Screen On" sends 1, item 1 "Screen Off" sends 0.
inline constexpr std::array<const char*, 2> kScreenModeItems = {"Screen On", "Screen Off"};
int ScreenModeForIndex(int index);
int IndexForScreenMode(int screenMode);

// On-screen information: item position = mode, 0 to 2.
inline constexpr std::array<const char*, 3> kOsdModeItems = {
    "Info Display Auto Mode", "Info Display On Mode", "Info Display Off Mode"};
int OsdModeForIndex(int index);
int IndexForOsdMode(int mode);

// Status words, as the pages' labels show them.
const char* LanStatusWord(int lanStatus);      // "Link Up" / "Link Down"
const char* VideoLockWord(int videoLockMode);  // "Lock" / "Unlock"
const char* HdcpWord(int videoHdcpMode);       // "On" / "Off"
inline constexpr const char* kNoAddressWord = "0.0.0.0";

// The client's words for a list setting (keys of `set`, values of `get`):
// word i stands for the value `first` + i; a value outside the list is
// shown as the word at `fallback`, as the pages map a value read.
struct WordList {
  std::span<const char* const> words;
  int first = 0;
  int fallback = 0;

  const char* Word(int value) const;
  // Fills `value` and returns true for one of the words (any case), or
  // returns false.
  bool FromWord(std::string_view word, int* value) const;
};

inline constexpr const char* kOnOffWords[] = {"off", "on"};
inline constexpr WordList kDhcpWords{kOnOffWords, 0, 0};
inline constexpr WordList kScreenWords{kOnOffWords, 0, 1};  // any value but 0 is on
inline constexpr const char* kFhdDownscaleWordItems[] = {"fhd", "hd", "sd"};
inline constexpr WordList kFhdDownscaleWords{kFhdDownscaleWordItems, 0, 0};
inline constexpr const char* kHdDownscaleWordItems[] = {"hd", "sd"};
inline constexpr WordList kHdDownscaleWords{kHdDownscaleWordItems, 1, 0};
inline constexpr const char* kOsdWordItems[] = {"auto", "on", "off"};
inline constexpr WordList kOsdWords{kOsdWordItems, 0, 0};

// The same lists by setting, for callers that name one.
const char* DhcpWord(int dhcp);  // "on" / "off"
bool DhcpFromWord(std::string_view word, int* dhcp);
const char* FhdDownscaleWord(int outputClass);  // "fhd" / "hd" / "sd"
bool FhdDownscaleFromWord(std::string_view word, int* outputClass);
const char* HdDownscaleWord(int outputClass);  // "hd" / "sd"
bool HdDownscaleFromWord(std::string_view word, int* outputClass);
const char* ScreenWord(int screenMode);  // "on" / "off"
bool ScreenFromWord(std::string_view word, int* screenMode);
const char* OsdWord(int osdMode);  // "auto" / "on" / "off"
bool OsdFromWord(std::string_view word, int* osdMode);

}  // namespace zentrel
