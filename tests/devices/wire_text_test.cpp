// Names, versions, MAC addresses and numbers between their wire form and the
// texts people type and read.
#include <gtest/gtest.h>

#include <string>

#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {
namespace {

// Keeps the zero padding, so a comparison built on it checks all 32 bytes of the field, while
// TextFieldBytes further down gives the text without it.
std::string Bytes(const TextField& field) {
  return std::string(reinterpret_cast<const char*>(field.data()), field.size());
}

TEST(TypedText, MacTextGivesTwoDigitsPerByteAndZeroForWhatIsMissing) {
  EXPECT_EQ(MacFromTypedText("0A1B2C3D4E5F"), (MacAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  // Ten digits fill five bytes and the sixth stays zero. Typed input is filled up this way, while
  // ParseMacAddress below refuses the same text.
  EXPECT_EQ(MacFromTypedText("0011223344"), (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x00}));
  EXPECT_EQ(MacFromTypedText("aabbccddeeff"), MacFromTypedText("AABBCCDDEEFF"));
  // The two letters that are no hex digits still use up their place as a zero byte, so 11 lands in
  // the second byte and not in the first.
  EXPECT_EQ(MacFromTypedText("zz11"), (MacAddress{0x00, 0x11, 0, 0, 0, 0}));
  EXPECT_EQ(MacFromTypedText(""), MacAddress{});
}

TEST(TypedText, NameIsCutTo32BytesWithoutSplittingACharacter) {
  const std::string forty(40, 'n');
  EXPECT_EQ(Bytes(NameFromTypedText(forty)), std::string(32, 'n'));
  EXPECT_EQ(Bytes(NameFromTypedText("Lobby")), std::string("Lobby") + std::string(27, '\0'));
  // 31 ASCII bytes and a two-byte character: the character does not fit.
  const std::string cut = std::string(31, 'a') + "\xC3\xA9" + "b";
  // 31 + 2 bytes would be 33. The whole character is dropped, the last byte stays zero, and the b
  // behind it is not moved up into the gap.
  EXPECT_EQ(Bytes(NameFromTypedText(cut)), std::string(31, 'a') + '\0');
  // A text longer than the 64-byte buffer is still only its first bytes.
  EXPECT_EQ(Bytes(NameFromTypedText(std::string(200, 'x'))), std::string(32, 'x'));
}

TEST(TypedText, NumbersAreLeadingDigitsInSixteenBits) {
  // 70000 - 65536 = 4464: a number too large wraps to its low sixteen bits and is neither refused
  // nor held at 65535.
  EXPECT_EQ(LeadingDecimal16("70000"), 4464);
  EXPECT_EQ(LeadingDecimal16("12ab"), 12);
  EXPECT_EQ(LeadingDecimal16("ab"), 0);
  EXPECT_EQ(LeadingDecimal16(""), 0);
  EXPECT_EQ(LeadingDecimal16("1000000"), 1000000 % 65536);
  // 10^20 does not fit in 64 bits either, so the running value may wrap but must not stick at a
  // maximum.
  EXPECT_EQ(LeadingDecimal16("100000000000000000000"), 0);  // 10^20 is a multiple of 2^16
}

TEST(ClientValues, NamesWithControlCharactersAreRefused) {
  TextField name{};
  // The marker shows after the loop that no refused text wrote into the caller's field.
  name[0] = 'k';
  for (const std::string& bad :
       {std::string("\x1B[2J"), std::string("a\nlan: Link Up"), std::string("tab\there"),
        std::string("del\x7F"), std::string("c1 \xC2\x9B"), std::string(33, 'a'),
        std::string("\xFF\xFE")}) {
    EXPECT_FALSE(ParseDeviceName(bad, &name)) << bad;
  }
  EXPECT_EQ(name[0], 'k');
  ASSERT_TRUE(ParseDeviceName("Caf\xC3\xA9 \xE2\x82\xAC", &name));
  EXPECT_EQ(TextFieldBytes(name), "Caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_TRUE(ParseDeviceName(std::string(32, 'z'), &name));
  EXPECT_EQ(TextFieldBytes(name), std::string(32, 'z'));
}

TEST(ClientValues, StrictParsers) {
  uint8_t mac[6] = {};
  EXPECT_TRUE(ParseMacAddress("00:11:22:aa:BB:cc", mac));
  EXPECT_EQ(FormatMacAddress(mac), "001122AABBCC");
  EXPECT_FALSE(ParseMacAddress("00:11-22:aa:BB:cc", mac));
  EXPECT_FALSE(ParseMacAddress("0011223344", mac));
  uint16_t value16 = 5;
  EXPECT_FALSE(ParseUnsigned16("65536", &value16));
  EXPECT_FALSE(ParseUnsigned16("+1", &value16));
  EXPECT_EQ(value16, 5);
  uint32_t baud = 0;
  EXPECT_TRUE(ParseBaudrate("9600", &baud));
  EXPECT_EQ(baud, 9600u);
  EXPECT_FALSE(ParseBaudrate("9601", &baud));
}

// What a device stores is shown as text that cannot steer a terminal or
// forge a line, and plain UTF-8 stays as it is.
TEST(ShownText, ControlCharactersAndStrayBytesBecomeVisibleEscapes) {
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"Lobby", "Lobby"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\x1B[2Jgone", "\\x1B[2Jgone"},
      {"TX\nlan: Link Up", "TX\\x0Alan: Link Up"},
      {"bell\x07", "bell\\x07"},
      {"c1\xC2\x9B", "c1\\xC2\\x9B"},
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},
  };
  for (const auto& c : cases) {
    // std::copy checks no length, so each stored text added to the cases must fit in the field's
    // 32 bytes.
    TextField field{};
    std::copy(c.stored.begin(), c.stored.end(), field.begin());
    EXPECT_EQ(ShownText(field), c.shown) << c.stored;
    EXPECT_FALSE(HasControlCharacters(ShownText(field))) << c.stored;
  }
  // A full field has no terminating zero and is read to its end only.
  TextField full;
  full.fill('v');
  EXPECT_EQ(ShownText(full), std::string(32, 'v'));
}

TEST(ShownText, WindowsGetOneVisibleCharacterPerControlOrStrayByte) {
  TextField field{};
  const std::string stored = "A\x1B\n\x7F\xC2\x9B\xE9\xC3\xA9";
  std::copy(stored.begin(), stored.end(), field.begin());
  // ESC, LF and DEL get their own symbols. C2 9B is one control in two bytes and becomes one
  // U+FFFD, where ShownText above writes two escapes; the lone E9 gives the second U+FFFD, and C3
  // A9 still reads as one letter.
  EXPECT_EQ(ShownCharacters(field.data()),
            std::u32string(U"A\u241B\u240A\u2421\uFFFD\uFFFD\u00E9"));
}

TEST(Ipv4Text, OneParserAndOneFormatter) {
  Ipv4Address address{};
  ASSERT_TRUE(ParseDottedQuad("192.168.1.10", &address));
  EXPECT_EQ(address, (Ipv4Address{192, 168, 1, 10}));
  EXPECT_EQ(FormatDottedQuad(address), "192.168.1.10");
  for (const char* bad :
       {"192.168.1", "1.2.3.4.5", "256.1.1.1", "01234.1.1.1", " 1.2.3.4", "0x1.2.3.4", "1..2.3"}) {
    EXPECT_FALSE(ParseDottedQuad(bad, &address)) << bad;
  }
  // The address parsed first is still there after all the refusals, so a failed parse writes
  // nothing, not even the octets read before the bad one.
  EXPECT_EQ(address, (Ipv4Address{192, 168, 1, 10}));
  EXPECT_EQ(FormatDottedQuad(Ipv4Address{0, 0, 0, 0}), "0.0.0.0");
  EXPECT_EQ(FormatDottedQuad(Ipv4Address{255, 255, 255, 255}), "255.255.255.255");
}

}  // namespace
}  // namespace zentrel
