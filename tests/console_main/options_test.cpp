// What the desktop program makes of its command line, of the scan time box
// and of a device's name bytes.
#include <cstring>
#include <string>
#include <vector>

#include <QtTest>

#include "console/console_options.h"
#include "console/device_name_text.h"
#include "console/scan_time.h"

namespace {

using zentrel::ConsoleOptions;

// Feeds argument lists, scan time texts and raw name bytes to the parsing functions and checks
// what comes back, without a window or a link. Argument tests go through Parse, which builds an
// argv with the program name in front and passes back the parser's status: 0 when the line is
// accepted and -1 with a message when it is refused. Name tests go through WithName, which fills a
// zeroed device record. Each test makes its own options and records, so the slots can run in any
// order.
int Parse(const QStringList& arguments, ConsoleOptions* options, std::string* error) {
  std::vector<std::string> storage{"zentrel"};
  for (const QString& argument : arguments) storage.push_back(argument.toStdString());
  // The pointers are taken only once storage is complete, because a push_back can move the strings
  // and leave earlier pointers dangling.
  std::vector<const char*> argv;
  for (const std::string& s : storage) argv.push_back(s.c_str());
  return zentrel::ParseConsoleOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

QString Address(const uint8_t bytes[4]) {
  return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

// The count says how many bytes are copied, so a name can be given with or without its closing
// zero. It must fit in deviceName; 32 is the most used here.
zentrel::DeviceInfo WithName(const char* bytes, size_t count) {
  zentrel::DeviceInfo device;
  std::memset(&device, 0, sizeof device);
  std::memcpy(device.deviceName, bytes, count);
  // The field after the name: a decoder that overruns shows these.
  device.deviceIp[0] = 'X';
  device.deviceIp[1] = 'Y';
  return device;
}

}  // namespace

class OptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void NoArgumentsKeepTheProtocolDefaults() {
    ConsoleOptions options;
    std::string error;
    QCOMPARE(Parse({}, &options, &error), 0);
    QCOMPARE(options.link.hostTcpPort, uint16_t{9001});
    QCOMPARE(options.link.hostUdpPort, uint16_t{9002});
    QCOMPARE(options.link.deviceTcpPort, uint16_t{9001});
    QCOMPARE(options.link.deviceUdpPort, uint16_t{9002});
    QCOMPARE(Address(options.link.discoveryAddress), QStringLiteral("255.255.255.255"));
    QVERIFY(!options.link.hostAddressGiven);
    // No discovery address: the scan goes out on each adapter.
    QVERIFY(options.link.discoveryByAdapter);
    QVERIFY(!options.printScan);
    QVERIFY(!options.demo);
    QVERIFY(!options.help);
  }

  void LinkOptionsAreApplied() {
    ConsoleOptions options;
    std::string error;
    // Both ways of giving a value are mixed, a separate word and an equals sign. Listening on port
    // 0 is accepted, while port 0 for a device is refused in a later test.
    QCOMPARE(Parse({"--host-ip", "192.168.0.7", "--listen-tcp-port=0", "--listen-udp-port", "9102",
                    "--device-tcp-port", "7001", "--device-udp-port=7002", "--discovery-address",
                    "10.1.255.255"},
                   &options, &error),
             0);
    QVERIFY(options.link.hostAddressGiven);
    QCOMPARE(Address(options.link.hostAddress), QStringLiteral("192.168.0.7"));
    QCOMPARE(options.link.hostTcpPort, uint16_t{0});
    QCOMPARE(options.link.hostUdpPort, uint16_t{9102});
    QCOMPARE(options.link.deviceTcpPort, uint16_t{7001});
    QCOMPARE(options.link.deviceUdpPort, uint16_t{7002});
    QCOMPARE(Address(options.link.discoveryAddress), QStringLiteral("10.1.255.255"));
    QVERIFY(!options.link.discoveryByAdapter);
  }

  // The limits are tried one step outside: 65536 for a 16-bit port, and 0 for a device port, whose
  // range starts at 1 where a listening port's starts at 0.
  void NumberValuesAreDecimalAndTheMessageSaysWhatIsWrong_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("hexadecimal port") << QStringList{"--listen-tcp-port", "0x10"}
                                      << "\"0x10\" (not a decimal number, digits 0-9 only)";
    QTest::newRow("port too big") << QStringList{"--listen-udp-port=65536"}
                                  << "\"65536\" (out of range, expected 0 to 65535)";
    QTest::newRow("device port 0")
        << QStringList{"--device-tcp-port", "0"} << "\"0\" (out of range, expected 1 to 65535)";
    QTest::newRow("demo count") << QStringList{"--demo", "--demo-rx", "many"}
                                << "--demo-rx: \"many\" (not a decimal number, digits 0-9 only)";
    QTest::newRow("address") << QStringList{"--host-ip", "10.0.0"}
                             << "(expected a dotted-quad address)";
    QTest::newRow("tab past the Devices tab")
        << QStringList{"--tab", "4"} << "\"4\" (out of range, expected 0 to 3)";
  }
  void NumberValuesAreDecimalAndTheMessageSaysWhatIsWrong() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    ConsoleOptions options;
    std::string error;
    QCOMPARE(Parse(arguments, &options, &error), -1);
    QVERIFY2(QString::fromStdString(error).contains(says), error.c_str());
  }

  void LeadingZerosAreDecimal() {
    ConsoleOptions options;
    std::string error;
    // Read as octal, 010 would be 8; the port must be 10.
    QCOMPARE(Parse({"--listen-tcp-port", "010", "--print-scan"}, &options, &error), 0);
    QCOMPARE(options.link.hostTcpPort, uint16_t{10});
    QVERIFY(options.printScan);
  }

  void DemoOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("transmitters");
    QTest::addColumn<int>("receivers");
    QTest::newRow("defaults") << QStringList{"--demo"} << 4 << 8;
    QTest::newRow("counts") << QStringList{"--demo", "--demo-tx", "2", "--demo-rx=0"} << 2 << 0;
    // The count stands before --demo and is still accepted, so whether the two go together can
    // only be judged after the whole line is read.
    QTest::newRow("largest") << QStringList{"--demo-tx=250", "--demo"} << 250 << 8;
  }
  void DemoOptions() {
    QFETCH(QStringList, arguments);
    ConsoleOptions options;
    std::string error;
    QCOMPARE(Parse(arguments, &options, &error), 0);
    QVERIFY(options.demo);
    QTEST(options.demoTransmitters, "transmitters");
    QTEST(options.demoReceivers, "receivers");
  }

  void UnattendedOptions() {
    ConsoleOptions options;
    std::string error;
    QCOMPARE(Parse({"--start-scan", "--escape-after", "2500", "--screenshot", "/tmp/x.png",
                    "--screenshot-delay=300"},
                   &options, &error),
             0);
    QVERIFY(options.startScan);
    QCOMPARE(options.escapeAfterMs, 2500);
    QCOMPARE(options.screenshotPath, std::string("/tmp/x.png"));
    QCOMPARE(options.screenshotDelayMs, 300);
  }

  void HelpWins() {
    for (const char* flag : {"--help", "-h"}) {
      ConsoleOptions options;
      std::string error;
      QCOMPARE(Parse({"--demo", flag}, &options, &error), 0);
      QVERIFY(options.help);
    }
    const std::string usage = zentrel::ConsoleUsage("zentrel");
    for (const char* option : {"--host-ip", "--listen-tcp-port", "--listen-udp-port",
                               "--device-tcp-port", "--device-udp-port", "--discovery-address",
                               "--demo", "--demo-tx", "--demo-rx", "--help", "--version"}) {
      QVERIFY2(usage.find(option) != std::string::npos, option);
    }
  }

  void VersionIsAnOption() {
    ConsoleOptions options;
    std::string error;
    QCOMPARE(Parse({"--version"}, &options, &error), 0);
    QVERIFY(options.version);
    QVERIFY(!options.help);
    // Like --help, it is answered even beside options that would not go together.
    QCOMPARE(Parse({"--demo", "--host-ip", "10.0.0.1", "--version"}, &options, &error), 0);
    QVERIFY(options.version);
    QVERIFY(Parse({"--version=1"}, &options, &error) != 0);
  }

  void BadArgumentsAreRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("stray word") << QStringList{"demo"};
    QTest::newRow("missing value") << QStringList{"--host-ip"};
    QTest::newRow("three octets") << QStringList{"--host-ip", "10.0.0"};
    QTest::newRow("five octets") << QStringList{"--host-ip", "10.0.0.1.2"};
    QTest::newRow("octet too big") << QStringList{"--discovery-address", "10.0.0.256"};
    QTest::newRow("empty octet") << QStringList{"--host-ip", "10..0.1"};
    QTest::newRow("signed octet") << QStringList{"--host-ip", "10.-1.0.1"};
    QTest::newRow("port too big") << QStringList{"--listen-tcp-port", "65536"};
    QTest::newRow("port not a number") << QStringList{"--listen-udp-port", "90o2"};
    QTest::newRow("device port 0") << QStringList{"--device-tcp-port", "0"};
    QTest::newRow("negative port") << QStringList{"--device-udp-port=-1"};
    // 251 is one more than the largest count accepted above. The next row is well formed but
    // refused because --demo is missing.
    QTest::newRow("too many demo devices") << QStringList{"--demo", "--demo-rx", "251"};
    QTest::newRow("demo count without demo") << QStringList{"--demo-tx", "3"};
    QTest::newRow("demo with a link option")
        << QStringList{"--demo", "--discovery-address", "10.255.255.255"};
    QTest::newRow("flag with a value") << QStringList{"--demo=yes"};
  }
  void BadArgumentsAreRefused() {
    QFETCH(QStringList, arguments);
    ConsoleOptions options;
    options.demoTransmitters = -7;  // must stay untouched on failure
    std::string error;
    QCOMPARE(Parse(arguments, &options, &error), -1);
    QVERIFY(!error.empty());
    // For --demo-tx 3 the count is readable before the line is refused; writing it straight to the
    // caller's options would leave 3 here in place of -7.
    QCOMPARE(options.demoTransmitters, -7);
  }

  // Reading skips blanks, takes a sign and stops at the first character that is no digit, so 12abc
  // gives 12. Empty text, zero or no number at all gives 1, a number too long is cut to
  // kMaxScanSeconds, and a negative one passes through: -3 stays -3.
  void ScanSeconds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::newRow("default") << "5" << 5;
    QTest::newRow("empty gives one second") << "" << 1;
    QTest::newRow("zero gives one second") << "0" << 1;
    QTest::newRow("not a number") << "abc" << 1;
    QTest::newRow("digits then text") << "12abc" << 12;
    QTest::newRow("leading blanks") << "  7" << 7;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("largest that fits") << "2147483" << 2147483;
    QTest::newRow("too long is cut") << "99999999999999999999" << zentrel::kMaxScanSeconds;
    QTest::newRow("signed") << "-3" << -3;
  }
  void ScanSeconds() {
    QFETCH(QString, text);
    QTEST(zentrel::ScanSecondsFromText(text.toStdString()), "seconds");
  }

  void NameStopsAtTheFirstZeroByte() {
    // The array holds 13 bytes and all are copied, so the bytes after the zero really are in the
    // field and must not show.
    const char bytes[] = "Lobby\0hidden";
    QCOMPARE(zentrel::DeviceNameText(WithName(bytes, sizeof bytes)), QStringLiteral("Lobby"));
  }

  void NameOfThirtyTwoBytesIsShownWhole() {
    const char bytes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters, no zero
    // The array has 33 bytes with its closing zero, and passing 32 leaves that out. The name then
    // ends only with the field, and reading further would add the X that follows it.
    const QString shown = zentrel::DeviceNameText(WithName(bytes, 32));
    QCOMPARE(shown.size(), 32);
    QCOMPARE(shown, QString::fromLatin1(bytes));
  }

  // Names typed on the setup pages go out in UTF-8 and must come back the same.
  void NameTypedOnASetupPageReadsTheSame() {
    // Eight bytes for six characters: C3 A9 is one letter and C2 B0 the degree sign. Read byte by
    // byte, the name would come out two characters too long.
    const char bytes[] = "Caf\xC3\xA9 \xC2\xB0";
    QCOMPARE(zentrel::DeviceNameText(WithName(bytes, sizeof bytes)),
             QString::fromUtf8("Caf\u00e9 \u00b0"));
  }

  void NameBytesThatAreNotUtf8StillShow() {
    // E9 alone is an incomplete UTF-8 sequence. What it is shown as is left open, but it must
    // count as one character, so the name has a length of 4.
    const char bytes[] = {'C', 'a', 'f', static_cast<char>(0xE9), 0};
    const QString shown = zentrel::DeviceNameText(WithName(bytes, sizeof bytes));
    QVERIFY(shown.startsWith(QStringLiteral("Caf")));
    QCOMPARE(shown.size(), 4);
  }

  // A name cannot break a label into lines or send escape sequences: each
  // control character shows as its picture.
  void NameControlCharactersShowAsPictures() {
    const char bytes[] = "TX\x1B[2J\nlan: Link Up\x7F";
    const QString shown = zentrel::DeviceNameText(WithName(bytes, sizeof bytes));
    // A control code shows as the character at 0x2400 plus its value, 1B as 241B and 0A as 240A.
    // 7F does not follow that sum and has its own picture at 2421.
    QCOMPARE(shown, QString::fromUtf8("TX\u241B[2J\u240Alan: Link Up\u2421"));
    for (const QChar c : shown) QVERIFY(c.category() != QChar::Other_Control);
  }

  // The count of 1 copies just the closing zero. Qt treats a null and an empty QString as equal,
  // so either result passes.
  void EmptyName() { QCOMPARE(zentrel::DeviceNameText(WithName("", 1)), QString()); }
};

// No widget is made here, so the guiless form is enough and the test runs without a display.
QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
