// What the setup pages turn control contents into and back: list positions,
// typed numbers, MAC and name texts.
#include <QtTest>
#include <cstring>

#include "console/setup_page_values.h"

using namespace zentrel;

// Runs the conversions between control contents and device values through tables of inputs and
// expected results. Qt Test calls a slot ending in _data first, then runs the slot of the same
// name once for each row added, so the column names and types must match the QFETCH lines. The
// encoders write into fixed byte arrays, which the tests compare whole, padding included. The
// class has no fields, so no test depends on another.
class SetupPageValuesTest : public QObject {
  Q_OBJECT
 private slots:
  // Besides real digits the rows hold the neighbours of each range, where a wrong comparison
  // shows: '/' and ':' enclose 0 to 9, '@' and 'G' enclose A to F, the backquote and 'g' enclose a
  // to f.
  void HexDigits_data() {
    QTest::addColumn<QChar>("character");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << QChar(u'0') << 0;
    QTest::newRow("9") << QChar(u'9') << 9;
    QTest::newRow("A") << QChar(u'A') << 10;
    QTest::newRow("F") << QChar(u'F') << 15;
    QTest::newRow("a") << QChar(u'a') << 10;
    QTest::newRow("f") << QChar(u'f') << 15;
    QTest::newRow("G") << QChar(u'G') << 0;
    QTest::newRow("g") << QChar(u'g') << 0;
    QTest::newRow("colon") << QChar(u':') << 0;
    QTest::newRow("slash, just below 0") << QChar(u'/') << 0;
    QTest::newRow("at, just below A") << QChar(u'@') << 0;
    QTest::newRow("backquote, just below a") << QChar(u'`') << 0;
    // Unicode counts U+FF11 as a decimal digit of value 1, so a lookup through the Unicode tables
    // would give 1 here.
    QTest::newRow("fullwidth 1") << QChar(0xFF11) << 0;
  }
  void HexDigits() {
    QFETCH(QChar, character);
    QFETCH(int, value);
    QCOMPARE(HexDigitValue(character.unicode()), value);
  }

  void MacTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("twelve digits") << "0A1B2C3D4E5F" << QByteArray::fromHex("0A1B2C3D4E5F");
    QTest::newRow("ten digits: last byte 0") << "0011223344" << QByteArray::fromHex("001122334400");
    QTest::newRow("lower case as upper case")
        << "0a1b2c3d4e5f" << QByteArray::fromHex("0A1B2C3D4E5F");
    // Digits fill a byte from its high half: AB gives 0xAB, and the lone C gives 0xC0, not 0x0C.
    QTest::newRow("odd count: missing digit is 0") << "ABC" << QByteArray::fromHex("ABC000000000");
    QTest::newRow("empty") << "" << QByteArray::fromHex("000000000000");
    // Separators are not skipped but take a digit's place: G1 gives 01, :2 gives 02 and zz gives
    // 00. A MAC typed with colons would therefore be shifted from its second byte on.
    QTest::newRow("non-hex characters count as 0")
        << "G1:2zz334455" << QByteArray::fromHex("010200334455");
    QTest::newRow("only the first twelve count")
        << "11223344556677" << QByteArray::fromHex("112233445566");
    // Two UTF-8 bytes, both non-digits, before the 1.
    QTest::newRow("non-ASCII character") << QString::fromUtf8(
                                                "\xc3\xa9"
                                                "1")
                                         << QByteArray::fromHex("001000000000");
  }
  void MacTexts() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    uint8_t mac[6];
    // Filling with 0xEE first makes a byte that EncodeMacAddress leaves unwritten differ from the
    // zeros expected for short text.
    std::memset(mac, 0xEE, sizeof mac);
    EncodeMacAddress(text, mac);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(mac), 6).toHex(), bytes.toHex());
  }

  void MacRoundTrip() {
    const uint8_t mac[6] = {0x02, 0xAB, 0x00, 0x7F, 0x80, 0xFF};
    QCOMPARE(MacFieldText(mac), QStringLiteral("02AB007F80FF"));
    uint8_t back[6] = {};
    EncodeMacAddress(MacFieldText(mac), back);
    QVERIFY(std::memcmp(mac, back, 6) == 0);
  }

  void DeviceNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent");  // the 32 bytes, without the zero padding
    QTest::newRow("short, zero-padded") << "Lobby" << QByteArray("Lobby");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("exactly 32") << QString(32, u'x') << QByteArray(32, 'x');
    QTest::newRow("40 characters: first 32 bytes")
        << "0123456789abcdefghijklmnopqrstuvwxyzABCD"
        << QByteArray("0123456789abcdefghijklmnopqrstuv");
    QTest::newRow("UTF-8 as typed")
        << QString::fromUtf8("Caf\xc3\xa9") << QByteArray("Caf\xc3\xa9");
    // 31 ASCII bytes and a two-byte character: the character does not fit.
    QTest::newRow("character cut at byte 32 is dropped")
        << QString(31, u'n') + QString::fromUtf8("\xc3\xa9") << QByteArray(31, 'n');
    // 40 characters of two bytes make 80 bytes; 16 of them fill the 32 exactly, so none is cut in
    // half.
    QTest::newRow("long non-ASCII text stays within 32 bytes")
        << QString(40, QChar(0x00E9)) << QByteArray(QString(16, QChar(0x00E9)).toUtf8());
  }
  void DeviceNames() {
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);
    uint8_t name[32];
    std::memset(name, 0xEE, sizeof name);
    EncodeDeviceName(text, name);
    QByteArray expected = sent;
    expected.append(QByteArray(32 - sent.size(), '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(name), 32), expected);
  }

  void TextFieldsShowUpToTheFirstZero() {
    uint8_t field[32] = {'R', 'X', ' ', '2', 0, 'j', 'u', 'n', 'k'};
    QCOMPARE(DecodeTextField(field), QStringLiteral("RX 2"));
    std::memset(field, 'v', sizeof field);  // full field: no terminating zero
    QCOMPARE(DecodeTextField(field), QString(32, u'v'));
  }

  void TypedNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "1234" << 1234;
    QTest::newRow("empty gives 0") << "" << 0;
    QTest::newRow("digits then letters") << "12ab" << 12;
    QTest::newRow("letters only") << "ab" << 0;
    // 70000 - 65536 = 4464: a number that is too large wraps and is not held at 65535.
    QTest::newRow("70000 keeps its low 16 bits") << "70000" << 4464;
    QTest::newRow("65535") << "65535" << 65535;
    QTest::newRow("65536 wraps to 0") << "65536" << 0;
    QTest::newRow("leading blank is no digit") << " 5" << 0;
  }
  void TypedNumbers() {
    QFETCH(QString, text);
    QFETCH(int, value);
    // The braces refuse a narrowing conversion, so this compiles only while the function returns a
    // type whose values all fit an int.
    QCOMPARE(int{LeadingDecimal16(text)}, value);
  }

  void Addresses() {
    const uint8_t address[4] = {192, 168, 1, 255};
    QCOMPARE(FormatAddress(address), QStringLiteral("192.168.1.255"));
  }

  // Each list: the value an item sends, and the item a value read shows.
  void ListMappings_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("firstIndex");
    QTest::addColumn<QList<int>>("sentForIndex");  // from firstIndex upwards
    QTest::addColumn<QList<int>>("valuesRead");
    QTest::addColumn<QList<int>>("indexShown");
    // Index -1 is what a Qt combo box reports with nothing selected; it and index 8, one past the
    // last item, both send 115200. A rate without an item, such as 600, shows item 0.
    QTest::newRow("baud rate") << "baud" << -1 << QList<int>{115200, 115200, 57600, 38400, 28800,
                                                             19200,  9600,   4800,  2400,  115200}
                               << QList<int>{115200, 57600, 9600, 2400, 600, 0, -1}
                               << QList<int>{0, 1, 5, 7, 0, 0, 0};
    QTest::newRow("stream output path")
        << "path" << -1 << QList<int>{0, 0, 1, 2, 3, 0} << QList<int>{0, 1, 2, 3, 4, -1}
        << QList<int>{0, 1, 2, 3, 0, 0};
    QTest::newRow("Full HD downscale") << "fhd" << 0 << QList<int>{0, 1, 2}
                                       << QList<int>{0, 1, 2, 3, -1} << QList<int>{0, 1, 2, 0, 0};
    // The values sent start at 1, one above the index. Value 0 has no item and shows as item 0,
    // which sends 1.
    QTest::newRow("HD downscale") << "hd" << 0 << QList<int>{1, 2} << QList<int>{0, 1, 2, 3}
                                  << QList<int>{0, 0, 1, 0};
    // Index and value run opposite ways: item 0 sends 1 and item 1 sends 0. The values 5 and -1
    // have no item and show item 0.
    QTest::newRow("screen mode") << "screen" << -1 << QList<int>{1, 1, 0, 1}
                                 << QList<int>{0, 1, 5, -1} << QList<int>{1, 0, 0, 0};
    QTest::newRow("on-screen information")
        << "osd" << -1 << QList<int>{0, 0, 1, 2, 0} << QList<int>{0, 1, 2, 3, 255}
        << QList<int>{0, 1, 2, 0, 0};
  }
  void ListMappings() {
    QFETCH(QString, list);
    QFETCH(int, firstIndex);
    QFETCH(QList<int>, sentForIndex);
    QFETCH(QList<int>, valuesRead);
    QFETCH(QList<int>, indexShown);
    int (*sent)(int) = nullptr;
    int (*shown)(int) = nullptr;
    if (list == "baud") {
      sent = [](int i) { return static_cast<int>(BaudrateForIndex(i)); };
      shown = IndexForBaudrate;
    } else if (list == "path") {
      sent = StreamOutputPathForIndex;
      shown = IndexForStreamOutputPath;
    } else if (list == "fhd") {
      sent = FhdDownscaleForIndex;
      shown = IndexForFhdDownscale;
    } else if (list == "hd") {
      sent = HdDownscaleForIndex;
      shown = IndexForHdDownscale;
    } else if (list == "screen") {
      sent = ScreenModeForIndex;
      shown = IndexForScreenMode;
    } else {
      // Tags not named above end here, so a new list needs a branch of its own, or its rows would
      // be checked against the OSD functions.
      sent = OsdModeForIndex;
      shown = IndexForOsdMode;
    }
    for (int k = 0; k < sentForIndex.size(); ++k) {
      QCOMPARE(sent(firstIndex + k), sentForIndex[k]);
    }
    // valuesRead and indexShown are read in pairs and must have the same length within a row.
    for (int k = 0; k < valuesRead.size(); ++k) {
      QCOMPARE(shown(valuesRead[k]), indexShown[k]);
    }
  }

  // The texts must stand in the order of the rates in the baud row above, since the index alone
  // links what is shown to what is sent.
  void BaudrateItems() {
    QStringList items;
    for (int i = 0; i < kBaudrateItemCount; ++i) items << BaudrateItemText(i);
    QCOMPARE(items,
             QStringList({"115200", "57600", "38400", "28800", "19200", "9600", "4800", "2400"}));
  }
};

// Creates a QCoreApplication, so the tests run without a display. The moc output is included below
// because a Q_OBJECT class declared in a .cpp file needs its generated code in that same file.
QTEST_GUILESS_MAIN(SetupPageValuesTest)
#include "values_test.moc"
