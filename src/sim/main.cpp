// zentrel-sim: simulated transmitters and receivers on this machine's
// addresses, for trying the tool, training and tests without hardware.
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "link/address_text.h"
#include "link/link_utils.h"
#include "sim/simulator.h"
#include "zentrel_version.h"

namespace {

// Set by the signal handler and polled by main between sleeps of 100 ms, so it has to be readable
// across that boundary without a lock.
std::atomic<bool> stopRequested{false};

// Does nothing but store the flag. Simulator::Stop joins threads and takes locks, which a signal
// handler must not do, so main calls it once its waiting loop sees the flag.
void RequestStop(int) { stopRequested = true; }

// Returned when the command line and devices were fine but the simulator could not start, for
// instance because a port is taken. Mistakes in the options or the device file give 2 instead,
// before any socket is opened.
constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;

// Shown after the option list by --help. Nothing ties this text to the code: 9000 bytes repeats
// kMaxRequestBytes, 1 s repeats kRequestReadMs and 64 MiB repeats kMaxImageSize, so changing such
// a constant means editing it here too.
const char* const kBehaviour = R"(
Devices:
  From the counts: transmitters "TX-01", "TX-02", ... first, then receivers
  "RX-01", ..., at consecutive addresses from --base-address (last octets 0 and
  255 are skipped).  Each device listens on its own address; on Linux every
  127.x.y.z address is local, so no setup is needed.  Or from --devices FILE, a
  JSON list of devices (or an object whose "devices" is that list), e.g.
    [ {"kind": "tx", "name": "Lobby", "address": "127.0.1.1", "groupId": 7},
      {"kind": "rx", "name": "Hall", "address": "127.0.1.2", "groupId": 7} ]
  Keys besides kind (tx or rx), name and address, all optional: wordA, wordB,
  tail [3 bytes], dhcp, ipAddress, netmask, gateway, groupId, uartBaudrate,
  mac, lanStatus, hdcpMode, videoLock; transmitters: bitrates [Full HD, HD,
  SD], fhdDownscale (0-2), hdDownscale (1-2), streamOutputPath (0-3),
  txVersion, encoderVersion; receivers: screenMode, osdMode (0-2),
  settingByte, rxVersion.  An unknown key is an error.

Defaults: DHCP on; IP setup = the address, 255.255.255.0, gateway .254; group
  ID 0; 115200 baud; MAC 02:54 (TX) or 02:52 (RX) then the 4 address bytes;
  LAN link up, HDCP off, video locked; bitrates 20000, 8000, 4000 Kbps; Full HD
  and HD sources unscaled; stream output path 0; screen on; OSD auto;
  versions "TX 2.4.1", "ENC 1.7.0", "RX 2.4.1".

Device behaviour where the protocol leaves it open:
  Discovery record: wordA is the model number (0x1001 transmitter, 0x2001
  receiver), wordB the firmware build the device shipped with (0x0241), tail
  three zero bytes.  A query (254) needs 10 data bytes; byte 0 = 1 limits it
  to the kind in byte 1, the other criteria are ignored.  Each device answers
  with its own datagram from its own address.
  Writes answer a status byte: 0 taken; 1 refused, the state unchanged (too
  few data bytes, a bitrate class above 2, an output path above 3, an OSD
  mode above 2, an HD source scaled to Full HD, a downscale input class above
  1).  Unknown codes (also 271 on a receiver) are answered with code 0xFFFE.
  Malformed requests (no "IPTV_CMD" envelope, no frame right after it, a
  wrong checksum, a length of 0, more than 9000 bytes, or not complete within
  1 s) are dropped without an answer.
  A receiver follows the first transmitter whose group ID equals its own: it
  reports that transmitter's address (0.0.0.0 when none) and shows video lock
  while that transmitter is locked, running and streaming to the network
  (output path 0 or 2).
  Reboot (240) and factory reset (35) are answered; then the device stops
  listening for the reboot time (connections refused, queries unanswered).
  A reboot with DHCP off brings the device back at the IP address last
  written.  A factory reset restores the state the device started with,
  keeping the firmware it has installed.
  Firmware chunks (37) are checked in this order: type (0 on a receiver, 1 or
  2 on a transmitter) else 240; size 1 to 64 MiB else 241; position 0 starts
  a new upload and later chunks must follow on without a gap, else 242 (a
  changed size 241, a changed type 240); length 1 to 8192, equal to the data
  sent and within the size, else 243.  A refused chunk ends the upload.  The
  status (39) is 1 for the install time after the last byte, then 2; it is 3
  when no complete image has arrived.  A successful install sets the version
  text to "RX|TX|ENC build <32-bit FNV-1a of the image, hex>".

Ports: each device takes the TCP port on its own address; a running zentrel
  on the same machine holds ports 9001 and 9002 on every address, so give the
  simulator other ports there (0 picks free ones) and point zentrel at them.
)";

// Number options are read as decimal text here, so that no prefix turns
// "010" into eight and the message says what is wrong.  `fraction` allows
// one decimal point ("1.5" seconds).
bool ReadNumber(const std::string& option, const std::string& text, double minimum, double maximum,
                bool fraction, double* value) {
  // Signs, spaces, exponents and hex prefixes all count as malformed, so "-1" is reported as not a
  // decimal number rather than as out of range. With `fraction`, ".5" and "5." both pass.
  bool digits = false, point = false, wellFormed = !text.empty();
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && fraction && !point) {
      // A second point no longer matches this branch and falls through to the malformed one, which
      // is how "1.2.3" is refused.
      point = true;
    } else {
      wellFormed = false;
    }
  }
  // The digit test catches a lone ".", which the scan accepts but std::stod would answer with an
  // exception.
  if (!wellFormed || !digits) {
    std::fprintf(
        stderr,
        "zentrel-sim: invalid value '%s' for %s: not a decimal number (digits 0-9%s only)\n",
        text.c_str(), option.c_str(), fraction ? " and one '.'" : "");
    return false;
  }
  // More than 12 characters, leading zeros included, are treated as above the maximum without
  // converting them. That keeps std::stod from throwing on a number too large for a double.
  const double parsed = text.size() > 12 ? maximum + 1 : std::stod(text);
  if (parsed < minimum || parsed > maximum) {
    std::fprintf(stderr,
                 "zentrel-sim: invalid value '%s' for %s: out of range, expected %g to %g\n",
                 text.c_str(), option.c_str(), minimum, maximum);
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentrel::sim;

  CLI::App app{"zentrel-sim: simulated HDMI-over-IP transmitters and receivers"};
  app.footer(kBehaviour);
  app.set_version_flag("--version", "zentrel-sim " ZENTREL_VERSION);
  int transmitters = 0;
  int receivers = 0;
  std::string baseAddress = "127.0.1.1";
  std::string deviceFile;
  SimConfig config;
  // The number options start as text as well, so a default passes through the same ReadNumber
  // check as a value the user typed.
  std::string txText = "0", rxText = "0";
  std::string tcpPortText = std::to_string(config.tcpPort),
              udpPortText = std::to_string(config.udpPort);
  // Whole-number division: a SimConfig default of 1500 ms would become "1" and then take effect as
  // 1000 ms, so the defaults for both times need to be full seconds.
  std::string rebootText = std::to_string(config.rebootMs / 1000);
  std::string installText = std::to_string(config.installMs / 1000);

  auto* txOption = app.add_option("--tx", txText, "Number of transmitters (0 to 10000)");
  auto* rxOption = app.add_option("--rx", rxText, "Number of receivers (0 to 10000)");
  auto* baseOption = app.add_option("--base-address", baseAddress, "Address of the first device")
                         ->capture_default_str();
  // The file gives each device its own address and kind, so combining it with the counts or the
  // base address is a parse error instead of one silently winning.
  app.add_option("--devices", deviceFile, "JSON file describing each device")
      ->check(CLI::ExistingFile)
      ->excludes(txOption)
      ->excludes(rxOption)
      ->excludes(baseOption);
  app.add_option("--tcp-port", tcpPortText, "Command port of every device (0: a free one)")
      ->capture_default_str();
  app.add_option("--udp-port", udpPortText, "Discovery port (0: a free one)")
      ->capture_default_str();
  app.add_option("--reboot-seconds", rebootText,
                 "Silent time after a reboot or factory reset (0 to 3600)")
      ->capture_default_str();
  app.add_option("--install-seconds", installText,
                 "Installation time after a firmware upload (0 to 3600)")
      ->capture_default_str();
  app.add_flag("--verbose", config.verbose, "A line per request on standard error");

  try {
    // CLI11 also throws for --help and --version. app.exit prints the fitting text and returns 0
    // for those two; its various error codes are all folded into kExitUsage.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kExitUsage;
  }
  double tx = 0, rx = 0, tcpPort = 0, udpPort = 0, rebootSeconds = 0, installSeconds = 0;
  // Evaluation stops at the first bad option, so the user sees one message, already printed by
  // ReadNumber. The counts are checked with --devices too, where their default "0" passes.
  if (!ReadNumber("--tx", txText, 0, 10000, false, &tx) ||
      !ReadNumber("--rx", rxText, 0, 10000, false, &rx) ||
      !ReadNumber("--tcp-port", tcpPortText, 0, 65535, false, &tcpPort) ||
      !ReadNumber("--udp-port", udpPortText, 0, 65535, false, &udpPort) ||
      !ReadNumber("--reboot-seconds", rebootText, 0, 3600, true, &rebootSeconds) ||
      !ReadNumber("--install-seconds", installText, 0, 3600, true, &installSeconds)) {
    return kExitUsage;
  }
  transmitters = static_cast<int>(tx);
  receivers = static_cast<int>(rx);
  // The casts lose nothing: ReadNumber has refused fractions for these values and limited the
  // ports to 65535.
  config.tcpPort = static_cast<uint16_t>(tcpPort);
  config.udpPort = static_cast<uint16_t>(udpPort);
  // Adding a half rounds to the nearest millisecond: 1.2346 s gives 1234.6, then 1235.1, cut to
  // 1235. The limit of 3600 s gives 3600000, well within an int.
  config.rebootMs = static_cast<int>(rebootSeconds * 1000 + 0.5);
  config.installMs = static_cast<int>(installSeconds * 1000 + 0.5);

  std::vector<DeviceState> devices;
  if (!deviceFile.empty()) {
    std::string error;
    if (!LoadDeviceFile(deviceFile, &devices, &error)) {
      std::fprintf(stderr, "zentrel-sim: %s\n", error.c_str());
      return kExitUsage;
    }
  } else {
    uint8_t base[4];
    if (!ParseAddress(baseAddress, base)) {
      std::fprintf(stderr, "zentrel-sim: --base-address: \"%s\" is not an IPv4 address\n",
                   baseAddress.c_str());
      return kExitUsage;
    }
    devices = MakeDeviceSet(transmitters, receivers, base);
  }
  // Both counts default to 0, so starting the program with no options ends here with a hint
  // instead of running without devices.
  if (devices.empty()) {
    std::fprintf(stderr, "zentrel-sim: no devices: give --tx and --rx counts or --devices FILE\n");
    return kExitUsage;
  }

  // Before the start-up lines: whoever reads them may stop the simulator at once.
  std::signal(SIGINT, RequestStop);
  // Ctrl-C raises SIGINT, while kill and service managers send SIGTERM by default; both lead to
  // the same orderly stop.
  std::signal(SIGTERM, RequestStop);
  // The simulator works on its own copy of config. Devices must be added before Start, since
  // AddDevice returns -1 once it is running.
  Simulator simulator(config);
  for (const DeviceState& device : devices) simulator.AddDevice(device);
  std::string error;
  // Start opens the sockets before it creates a thread, so after a failed bind there is nothing to
  // join and returning at once is enough.
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "zentrel-sim: %s\n", error.c_str());
    return kExitStartFailed;
  }
  for (const DeviceState& device : devices) {
    const uint8_t* ip = device.record.deviceIp;
    // The precision .32 limits how much of the name is read, so a name that fills 32 bytes without
    // a closing zero still prints correctly.
    std::printf("%s %-32.32s %s group %u\n", device.record.deviceKind ? "TX" : "RX",
                reinterpret_cast<const char*>(device.record.deviceName),
                zentrel::FormatDottedQuad(ip).c_str(), device.groupId);
  }
  // The ports are read back from the simulator because Start stores the ones it really got there.
  // With --tcp-port 0 the local config would still say 0.
  std::printf(
      "zentrel-sim: %zu devices, commands on TCP port %u, discovery on UDP port %u; "
      "Ctrl-C stops\n",
      devices.size(), simulator.Config().tcpPort, simulator.Config().udpPort);
  // Output to a pipe is normally held in a buffer, and main now only sleeps: without the flush, a
  // script waiting for these lines would not see them until exit.
  std::fflush(stdout);

  while (!stopRequested.load()) zentrel::SleepMs(100);
  // Waits for the event loop and the workers to end, so a worker still connecting to a host or
  // waiting for it to close can delay the exit briefly.
  simulator.Stop();
  return 0;
}
