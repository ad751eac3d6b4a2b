// The values an installer types (addresses, MAC addresses, numbers, names)
// and the device's values as the client and the backups show them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "devices/value_tables.h"
#include "devices/wire_text.h"
#include "link/address_text.h"

namespace zentrel {
namespace {

// The bytes are compared only for valid texts; for the others they stay empty and are not looked
// at.
struct AddressCase {
  const char* text;
  bool valid;
  std::array<uint8_t, 4> bytes;
};

TEST(TypedDottedQuad, AcceptsOnlyFourDecimalOctets) {
  // The refused texts include some a lenient parser would take: blanks at either end, a sign,
  // hexadecimal, and "0004", whose value fits but which has four digits.
  const AddressCase cases[] = {
      {"192.168.1.10", true, {192, 168, 1, 10}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"127.0.1.5", true, {127, 0, 1, 5}},
      {"256.1.1.1", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"1..2.3", false, {}},
      {"1.2.3.-4", false, {}},
      {"+1.2.3.4", false, {}},
      {" 1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"0x7f.0.0.1", false, {}},
      {"1.2.3.0004", false, {}},
      {"", false, {}},
      {"host.example", false, {}},
  };
  for (const AddressCase& c : cases) {
    // The nines show whether a refused text wrote anything. "1.2.3.-4" is the telling case: three
    // octets are good before the fourth fails, so storing them as they are read would leave 1, 2,
    // 3, 9.
    std::array<uint8_t, 4> out = {9, 9, 9, 9};
    EXPECT_EQ(ParseDottedQuad(c.text, out.data()), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(out, c.bytes) << c.text;
    } else {
      EXPECT_EQ(out, (std::array<uint8_t, 4>{9, 9, 9, 9})) << c.text << " changed the output";
    }
  }
}

TEST(TypedMacAddress, TwelveDigitsWithOrWithoutOneKindOfSeparator) {
  const std::array<uint8_t, 6> expected = {0x00, 0x1A, 0x2b, 0xC3, 0xd4, 0xEF};
  for (const char* text :
       {"001A2BC3D4EF", "001a2bc3d4ef", "00:1A:2B:C3:D4:EF", "00-1a-2b-c3-d4-ef"}) {
    std::array<uint8_t, 6> out{};
    ASSERT_TRUE(ParseMacAddress(text, out.data())) << text;
    EXPECT_EQ(out, expected) << text;
  }
  // "0:01A:2B:C3:D4:EF" has the right twelve digits and five colons, but the first colon is
  // misplaced, so counting characters is not enough. The third text fails for mixing two
  // separators.
  for (const char* text :
       {"001A2BC3D4E", "001A2BC3D4EF0", "00:1A-2B:C3:D4:EF", "00.1A.2B.C3.D4.EF",
        "0:01A:2B:C3:D4:EF", "00:1A:2B:C3:D4:EG", "GG1A2BC3D4EF", "", "00:1A:2B:C3:D4:EF:"}) {
    std::array<uint8_t, 6> out = {7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(ParseMacAddress(text, out.data())) << text;
    EXPECT_EQ(out, (std::array<uint8_t, 6>{7, 7, 7, 7, 7, 7})) << text;
  }
}

TEST(TypedNumbers, SixteenBitValuesAreDigitsOnlyUpTo65535) {
  uint16_t value = 1;
  EXPECT_TRUE(ParseUnsigned16("0", &value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(ParseUnsigned16("65535", &value));
  EXPECT_EQ(value, 65535);
  // A leading zero does not make the number octal, which would give 668.
  EXPECT_TRUE(ParseUnsigned16("01234", &value));
  EXPECT_EQ(value, 1234);
  value = 42;
  // 70000 must not be cut to its low 16 bits (4464) as a typed field would.
  for (const char* text : {"65536", "70000", "-1", "+5", "12ab", "1 2", "", " 7", "99999999999"}) {
    EXPECT_FALSE(ParseUnsigned16(text, &value)) << text;
  }
  // One check after the loop is enough, as any refused text that wrote a value would have replaced
  // the 42.
  EXPECT_EQ(value, 42);
}

TEST(TypedNumbers, BaudrateMustBeOneOfTheEightRates) {
  for (uint32_t rate : kBaudrates) {
    uint32_t out = 0;
    // Each rate goes through its decimal text and back, which ties the parser to the table the
    // pages use.
    ASSERT_TRUE(ParseBaudrate(std::to_string(rate), &out)) << rate;
    EXPECT_EQ(out, rate);
  }
  uint32_t out = 5;
  for (const char* text : {"600", "0", "115201", "9600 ", "fast", "", "230400"}) {
    EXPECT_FALSE(ParseBaudrate(text, &out)) << text;
  }
  EXPECT_EQ(out, 5u);
}

TEST(TypedDeviceName, AtMost32BytesOfUtf8ZeroPadded) {
  TextField name{};
  ASSERT_TRUE(ParseDeviceName("Lobby", &name));
  EXPECT_EQ(TextFieldBytes(name), "Lobby");
  // The padding matters because the field has a fixed size: bytes left over after the name would
  // count as part of the record.
  for (int i = 5; i < 32; ++i) EXPECT_EQ(name[i], 0) << i;

  const std::string full(32, 'x');
  // A name of exactly 32 bytes leaves no room for a zero, so reading it back must stop at the
  // field's end.
  ASSERT_TRUE(ParseDeviceName(full, &name));
  EXPECT_EQ(TextFieldBytes(name), full);

  EXPECT_FALSE(ParseDeviceName(std::string(33, 'x'), &name));
  // 11 three-byte characters are 33 bytes, though only 11 characters.
  std::string wide;
  for (int i = 0; i < 11; ++i) wide += "\xE2\x82\xAC";  // U+20AC
  EXPECT_FALSE(ParseDeviceName(wide, &name));
  // Thirty bytes are ten whole characters. A cut at 31 would fit the length but split the eleventh
  // and so not be UTF-8.
  EXPECT_TRUE(ParseDeviceName(wide.substr(0, 30), &name));
  // An empty name is allowed and must replace the longer one the field held just before.
  EXPECT_TRUE(ParseDeviceName("", &name));
  EXPECT_EQ(TextFieldBytes(name), "");
}

TEST(TypedDeviceName, RejectsBytesThatAreNotUtf8) {
  const char* bad[] = {
      "\xFF",              // never valid
      "ab\xC3",            // cut short
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\x80",              // lone continuation
  };
  for (const char* text : bad) {
    // All of these are far below 32 bytes, so when ParseDeviceName refuses them too, length cannot
    // be the reason.
    EXPECT_FALSE(IsValidUtf8(text)) << text;
    TextField name{};
    EXPECT_FALSE(ParseDeviceName(text, &name));
  }
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // the "c" of "che" is one.
  EXPECT_TRUE(
      IsValidUtf8("K\xC3\xBC"
                  "che \xF0\x9F\x93\xBA"));
}

TEST(TypedFormatting, DeviceValuesAsTheCommandLineShowsThem) {
  const uint8_t address[4] = {10, 0, 200, 255};
  EXPECT_EQ(FormatDottedQuad(address), "10.0.200.255");
  const uint8_t mac[6] = {0x00, 0x11, 0xab, 0x0c, 0xFF, 0x01};
  // Each byte keeps two digits, so 0x0c gives "0C"; the result is the form without separators that
  // ParseMacAddress accepts.
  EXPECT_EQ(FormatMacAddress(mac), "0011AB0CFF01");
  uint8_t field[32];
  // Gives A to Z and then A to F, with no zero byte in all 32.
  for (int i = 0; i < 32; ++i) field[i] = static_cast<uint8_t>('A' + i % 26);
  // A full field has no terminating zero and must not run past its end.
  EXPECT_EQ(TextFieldBytes(field).size(), 32u);
  field[3] = 0;
  EXPECT_EQ(TextFieldBytes(field), "ABC");
  // Here a zero byte is data and does not end the text, in contrast to a name field.
  const uint8_t tail[3] = {0x0a, 0xB0, 0x00};
  EXPECT_EQ(HexText(tail, 3), "0AB000");
}

}  // namespace
}  // namespace zentrel
