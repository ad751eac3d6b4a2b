/*
 * Turns the command line into a ConsoleOptions and supplies the help text. ParseConsoleOptions
 * walks the arguments once, splits each into name and value, and hands the value to the small
 * parsers above it; when one refuses, Problem words the reason. Rules that involve several options
 * wait until the loop has ended, so the order of options doesn't matter. The caller's record is
 * written only when everything has passed.
 */
#include "console/console_options.h"

#include <cstdint>

#include "link/address_text.h"

namespace zentrel {

namespace {

// A decimal number of digits only, at most `limit`.
bool ParseNumber(const std::string& text, long limit, long* value) {
  // Leading zeros count towards the ten characters, so a small number padded to eleven digits is
  // refused.
  if (text.empty() || text.size() > 10) return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    // Testing after each digit keeps the result small enough for the next multiplication. The
    // largest limit in use is 86400000, so the result never exceeds 864000009, which fits even a
    // 32-bit long.
    if (result > limit) return false;
  }
  *value = result;
  return true;
}

// Zero is allowed for the listening ports, where it asks for any free port, but not for a device
// port, which must name a real destination. The output is written only on success.
bool ParsePort(const std::string& text, bool zeroAllowed, uint16_t* port) {
  long value = 0;
  if (!ParseNumber(text, 65535, &value) || (value == 0 && !zeroAllowed)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Lets Problem tell text that is no number from a number that is too large; ParseNumber reports
// both as plain false.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Scan, Tx, Rx and Devices.
constexpr long kLastTab = 3;

// What is wrong with a value its option refused.
std::string Problem(const std::string& name, const std::string& value) {
  // The options whose values aren't numbers must be answered before the digit test, or a bad
  // address would be reported as a bad decimal number.
  if (name == "--host-ip" || name == "--discovery-address") return "expected a dotted-quad address";
  if (name == "--screenshot") return "expected a file name";
  if (!AllDigits(value)) return "not a decimal number, digits 0-9 only";
  if (name == "--listen-tcp-port" || name == "--listen-udp-port")
    return "out of range, expected 0 to 65535";
  if (name == "--device-tcp-port" || name == "--device-udp-port")
    return "out of range, expected 1 to 65535";
  if (name == "--demo-tx" || name == "--demo-rx") {
    return "out of range, expected 0 to " + std::to_string(kMaxDemoDevicesPerKind);
  }
  if (name == "--tab") return "out of range, expected 0 to " + std::to_string(kLastTab);
  // A list position can't exceed the devices of both kinds together, so the bound is 2 x 250 =
  // 500.
  if (name == "--pick")
    return "out of range, expected 0 to " + std::to_string(2 * kMaxDemoDevicesPerKind);
  // What remains are the two options in milliseconds, limited to one day, 86400000. The limit is
  // repeated where they are parsed, so both places must change together. A new numeric option
  // needs its own line above, or it gets this text.
  return "out of range, expected 0 to " + std::to_string(24L * 3600 * 1000);
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

}  // namespace

int ParseConsoleOptions(int argc, const char* const* argv, ConsoleOptions* options,
                        std::string* error) {
  // Collects into a local record, so a failure at any argument leaves *options untouched.
  ConsoleOptions parsed;
  // Unless a discovery address is given, the scan goes out on each adapter.
  parsed.link.discoveryByAdapter = true;
  bool demoCountGiven = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes an empty name, which no option matches, so it ends as an unknown
    // option.
    std::string name = argv[i] ? argv[i] : "";
    std::string value;
    bool valueInline = false;
    // Splits at the first equals sign only: "--screenshot=a=b.png" gives the name "--screenshot"
    // and the value "a=b.png". Arguments that don't start with two dashes are left whole.
    if (const size_t equals = name.find('=');
        name.rfind("--", 0) == 0 && equals != std::string::npos) {
      // The value must be copied out before the name is cut, since both come from the same string.
      value = name.substr(equals + 1);
      name.resize(equals);
      valueInline = true;
    }

    // With an inline value, as in "--help=x", this doesn't match and the argument is rejected
    // further down as an unknown option.
    if (IsOneOf(name, {"--help", "-h"}) && !valueInline) {
      parsed.help = true;
      continue;
    }
    if (name == "--version" && !valueInline) {
      parsed.version = true;
      continue;
    }
    if (IsOneOf(name, {"--demo", "--start-scan", "--print-scan"})) {
      if (valueInline) {
        *error = name + " takes no value";
        return -1;
      }
      (name == "--demo"         ? parsed.demo
       : name == "--start-scan" ? parsed.startScan
                                : parsed.printScan) = true;
      continue;
    }

    // Every name listed here needs a branch in the chain below; without one its value would be
    // accepted and dropped.
    const bool takesValue =
        IsOneOf(name, {"--host-ip", "--listen-tcp-port", "--listen-udp-port", "--device-tcp-port",
                       "--device-udp-port", "--discovery-address", "--demo-tx", "--demo-rx",
                       "--escape-after", "--screenshot", "--screenshot-delay", "--tab", "--pick"});
    if (!takesValue) {
      *error = "unknown option " + name;
      return -1;
    }
    if (!valueInline) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        *error = name + " needs a value";
        return -1;
      }
      // Takes the next argument as it stands, even one that starts with dashes, and advances the
      // loop past it so it isn't read as an option.
      value = argv[++i];
    }

    bool ok = true;
    long number = 0;
    LinkConfig& link = parsed.link;
    if (name == "--host-ip") {
      ok = ParseDottedQuad(value, link.hostAddress);
      link.hostAddressGiven = true;
      parsed.linkOptionGiven = true;
    } else if (name == "--discovery-address") {
      ok = ParseDottedQuad(value, link.discoveryAddress);
      // An explicit address replaces the scan on each adapter that was set as the default above.
      link.discoveryByAdapter = false;
      parsed.linkOptionGiven = true;
    } else if (name == "--listen-tcp-port") {
      ok = ParsePort(value, true, &link.hostTcpPort);
      parsed.linkOptionGiven = true;
    } else if (name == "--listen-udp-port") {
      ok = ParsePort(value, true, &link.hostUdpPort);
      parsed.linkOptionGiven = true;
    } else if (name == "--device-tcp-port") {
      ok = ParsePort(value, false, &link.deviceTcpPort);
      parsed.linkOptionGiven = true;
    } else if (name == "--device-udp-port") {
      ok = ParsePort(value, false, &link.deviceUdpPort);
      parsed.linkOptionGiven = true;
    } else if (name == "--demo-tx" || name == "--demo-rx") {
      // On refusal number is still 0 and that 0 is stored, which does no harm because the failure
      // check after the chain returns before the record is handed over.
      ok = ParseNumber(value, kMaxDemoDevicesPerKind, &number);
      (name == "--demo-tx" ? parsed.demoTransmitters : parsed.demoReceivers) =
          static_cast<int>(number);
      demoCountGiven = true;
    } else if (name == "--escape-after") {
      ok = ParseNumber(value, 24L * 3600 * 1000, &number);
      parsed.escapeAfterMs = static_cast<int>(number);
    } else if (name == "--screenshot-delay") {
      ok = ParseNumber(value, 24L * 3600 * 1000, &number);
      parsed.screenshotDelayMs = static_cast<int>(number);
    } else if (name == "--tab") {
      ok = ParseNumber(value, kLastTab, &number);
      parsed.startTab = static_cast<int>(number);
    } else if (name == "--pick") {
      ok = ParseNumber(value, 2 * kMaxDemoDevicesPerKind, &number);
      parsed.pickItem = static_cast<int>(number);
    } else if (name == "--screenshot") {
      ok = !value.empty();
      parsed.screenshotPath = value;
    }
    if (!ok) {
      *error = "invalid value for " + name + ": \"" + value + "\" (" + Problem(name, value) + ")";
      return -1;
    }
  }

  // Help and version skip the combination rules, so "--help --demo-tx 2" succeeds. Unknown options
  // and bad values have already failed in the loop, even beside --help.
  if (!parsed.help && !parsed.version) {
    if (demoCountGiven && !parsed.demo) {
      *error = "--demo-tx and --demo-rx go with --demo";
      return -1;
    }
    // The demo points the link at its own simulated devices; mixing in
    // addresses of a real network would send its traffic off the machine.
    if (parsed.demo && parsed.linkOptionGiven) {
      *error = "--demo sets up the link itself and takes no link options";
      return -1;
    }
  }
  *options = parsed;
  return 0;
}

// The defaults and tab numbers are written out in this text. A change to kDefaultDemoTransmitters,
// kDefaultDemoReceivers, screenshotDelayMs or kLastTab has to be repeated here by hand.
std::string ConsoleUsage(const std::string& programName) {
  return "Usage: " + programName +
         " [options]\n"
         "\n"
         "Zentrel tool 2.0: finds HDMI-over-IP transmitters and receivers on the LAN and\n"
         "sets them up.\n"
         "\n"
         "Link options (defaults are the devices' own values):\n"
         "  --host-ip A.B.C.D            this computer's address, sent to the devices for\n"
         "                               their answers (default: for a command the address\n"
         "                               its connection leaves from, for the scan each\n"
         "                               adapter's own)\n"
         "  --listen-tcp-port PORT       TCP port for the devices' answers (9001; 0: any free)\n"
         "  --listen-udp-port PORT       UDP port for discovery replies (9002; 0: any free)\n"
         "  --device-tcp-port PORT       devices' command port (9001)\n"
         "  --device-udp-port PORT       devices' discovery port (9002)\n"
         "  --discovery-address A.B.C.D  where the discovery query goes (default: the\n"
         "                               broadcast address of each adapter that is up, or of\n"
         "                               the one chosen on the scan page, and\n"
         "                               255.255.255.255 through each; 255.255.255.255\n"
         "                               alone when no adapter has one)\n"
         "\n"
         "Demo without hardware:\n"
         "  --demo                       simulate devices inside the program, on loopback\n"
         "  --demo-tx N                  number of simulated transmitters (default 4)\n"
         "  --demo-rx M                  number of simulated receivers (default 8)\n"
         "\n"
         "Unattended runs:\n"
         "  --start-scan                 press Start Scan when the window opens\n"
         "  --print-scan                 when a scan ends, print the window title and one\n"
         "                               line per device (tx|rx NAME ADDRESS), then close\n"
         "  --screenshot FILE            save a picture of the window to FILE (PNG)\n"
         "  --screenshot-delay MS        ... this many milliseconds after it opens (1000)\n"
         "  --escape-after MS            press Escape (close the window) after MS milliseconds\n"
         "  --tab N                      show tab N (0 scan, 1 Tx, 2 Rx, 3 Devices) when the "
         "window opens,\n"
         "                               or with --start-scan when the scan has ended\n"
         "  --pick I                     ... and pick item I (from 0) of that page's device list\n"
         "\n"
         "  -h, --help                   show this text\n"
         "  --version                    show the program's version\n";
}

}  // namespace zentrel
