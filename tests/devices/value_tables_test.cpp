// The lists the setup pages show and the client's words: what a value read
// selects, what an item sends, and that a word read back means what it said.
#include <gtest/gtest.h>

#include <string>

#include "devices/value_tables.h"

namespace zentrel {
namespace {

// One trip through a page's list: a value read from the device picks an item, and that item gives
// the value to send. The two values differ when the one read is not in the list.
struct ListCase {
  const char* name;
  int (*indexFor)(int value);
  int (*valueFor)(int index);
  int valueRead;
  int indexShown;
  int valueSentBack;  // what the next Update sends for the item shown
};

class ListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListTable, ValueReadSelectsItemAndItemSendsValue) {
  const ListCase& c = GetParam();
  EXPECT_EQ(c.indexFor(c.valueRead), c.indexShown) << c.name;
  // Starts from the expected index, not the computed one, so a fault in the first lookup does not
  // spread to this check.
  EXPECT_EQ(c.valueFor(c.indexShown), c.valueSentBack) << c.name;
}

// BaudrateForIndex returns an unsigned rate, and this wrapper gives it the int signature that
// valueFor needs.
int Baud(int index) { return static_cast<int>(BaudrateForIndex(index)); }

// Index and value are not always the same number. The HD list starts at 1, so value 2 selects item
// 1, which sends 2, while an unlisted 0 selects item 0, which sends 1. The screen list runs
// backwards: item 0 is on and sends 1.
INSTANTIATE_TEST_SUITE_P(
    EveryList, ListTable,
    ::testing::Values(
        ListCase{"baud 9600", IndexForBaudrate, Baud, 9600, 5, 9600},
        ListCase{"baud 2400, last item", IndexForBaudrate, Baud, 2400, 7, 2400},
        ListCase{"baud 600 shows 115200", IndexForBaudrate, Baud, 600, 0, 115200},
        ListCase{"baud -1 shows 115200", IndexForBaudrate, Baud, -1, 0, 115200},
        ListCase{"path 3", IndexForStreamOutputPath, StreamOutputPathForIndex, 3, 3, 3},
        ListCase{"path 4 shows item 0", IndexForStreamOutputPath, StreamOutputPathForIndex, 4, 0,
                 0},
        ListCase{"fhd 2", IndexForFhdDownscale, FhdDownscaleForIndex, 2, 2, 2},
        ListCase{"fhd 7 shows Full HD", IndexForFhdDownscale, FhdDownscaleForIndex, 7, 0, 0},
        ListCase{"hd 2 is HD -> SD", IndexForHdDownscale, HdDownscaleForIndex, 2, 1, 2},
        ListCase{"hd 0 shows HD, sends 1", IndexForHdDownscale, HdDownscaleForIndex, 0, 0, 1},
        ListCase{"screen 0 is Screen Off", IndexForScreenMode, ScreenModeForIndex, 0, 1, 0},
        ListCase{"screen 5 shows on, sends 1", IndexForScreenMode, ScreenModeForIndex, 5, 0, 1},
        ListCase{"osd 2", IndexForOsdMode, OsdModeForIndex, 2, 2, 2},
        ListCase{"osd 3 shows auto, sends 0", IndexForOsdMode, OsdModeForIndex, 3, 0, 0}),
    [](const auto& info) {
      // Test names may hold no blanks or punctuation, so "osd 3 shows auto, sends 0" becomes
      // "osd_3_shows_auto__sends_0". Names must stay distinct after this, so two rows may not
      // differ in punctuation alone.
      std::string name;
      for (const char* c = info.param.name; *c != 0; ++c) name += std::isalnum(*c) ? *c : '_';
      return name;
    });

TEST(ValueTables, ItemsAreThePagesTexts) {
  EXPECT_STREQ(kStreamOutputPathItems[3], "Disable All Video Output");
  EXPECT_STREQ(kFhdDownscaleItems[1], "Full HD -> HD");
  EXPECT_STREQ(kHdDownscaleItems[1], "HD -> SD");
  EXPECT_STREQ(kScreenModeItems[1], "Screen Off");
  EXPECT_STREQ(kOsdModeItems[0], "Info Display Auto Mode");
  EXPECT_EQ(kBaudrates.front(), 115200u);
  EXPECT_EQ(kBaudrates.back(), 2400u);
  // Eight rates have indexes 0 to 7; the first index past the end falls back to item 0, as an
  // unknown rate does.
  EXPECT_EQ(BaudrateForIndex(8), 115200u);
}

TEST(ValueTables, StatusWordsTreatAnyNonZeroAsSet) {
  EXPECT_STREQ(LanStatusWord(0), "Link Down");
  EXPECT_STREQ(LanStatusWord(2), "Link Up");
  EXPECT_STREQ(VideoLockWord(0), "Unlock");
  EXPECT_STREQ(VideoLockWord(1), "Lock");
  EXPECT_STREQ(HdcpWord(0), "Off");
  EXPECT_STREQ(HdcpWord(9), "On");
}

// Every word the client prints for a value parses back to the value the
// pages would show for it, so `get` output can be fed to `set`.
TEST(ClientWords, EveryWordPrintedParsesBackToTheValueShown) {
  // The ranges reach beyond the known values at both ends to cover the fallbacks, which differ:
  // dhcp is on only for 1, but screen is off only for 0, so -1 reads as off for one and on for the
  // other. For the HD source, 0 selects index 0 and stands for 1.
  const struct {
    const char* (*word)(int);
    bool (*fromWord)(std::string_view, int*);
    int (*shown)(int);  // the value a read value stands for
    int lowest;
    int highest;
  } words[] = {
      {DhcpWord, DhcpFromWord, [](int v) { return v == 1 ? 1 : 0; }, -1, 3},
      {FhdDownscaleWord, FhdDownscaleFromWord, [](int v) { return IndexForFhdDownscale(v); }, -1,
       4},
      {HdDownscaleWord, HdDownscaleFromWord, [](int v) { return IndexForHdDownscale(v) + 1; }, -1,
       4},
      {ScreenWord, ScreenFromWord, [](int v) { return v == 0 ? 0 : 1; }, -1, 3},
      {OsdWord, OsdFromWord, [](int v) { return IndexForOsdMode(v); }, -1, 4},
  };
  for (const auto& w : words) {
    for (int value = w.lowest; value <= w.highest; ++value) {
      // Lies outside every expected result, so a parser that returned true without storing a value
      // would be caught.
      int parsed = -100;
      ASSERT_TRUE(w.fromWord(w.word(value), &parsed)) << w.word(value);
      EXPECT_EQ(parsed, w.shown(value)) << w.word(value) << " for " << value;
    }
  }
}

TEST(ClientWords, AnyCaseIsAcceptedAndOtherWordsLeaveTheValue) {
  int value = 7;
  EXPECT_TRUE(OsdFromWord("OFF", &value));
  EXPECT_EQ(value, 2);
  value = 7;
  // "of" is the start of "off", so a word must match in full. Likewise "fhd" below belongs to the
  // other downscale list and is refused for this one.
  EXPECT_FALSE(OsdFromWord("of", &value));
  EXPECT_FALSE(DhcpFromWord("", &value));
  EXPECT_FALSE(HdDownscaleFromWord("fhd", &value));
  EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace zentrel
