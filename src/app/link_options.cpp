/*
 * Turns the link's command-line options into a LinkConfig and opens a session with it.
 * AddLinkOptions binds the options to a LinkOptionTexts; after parsing, MakeLinkConfigFromOptions
 * checks them through MakeLinkConfig and, when an adapter is named, ApplyInterface. StartLink then
 * opens the session and confirms the one listener the command needs. Failures return false with a
 * message for the user in *error.
 */
#include "app/link_options.h"

#include "app/decimal_option.h"
#include "devices/wire_text.h"
#include "link/adapters.h"
#include "link/address_text.h"

namespace zentrel::app {

namespace {

// Refuses empty text, signs and spaces as well as letters, so "-5" and "0x10" both fail here.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Takes an int so that the test comes before the narrowing to 16 bits: 70000 is refused here,
// where a cast would turn it into 4464.
bool PortInRange(int port, int lowest, const char* option, std::string* error) {
  if (port < lowest || port > 65535) {
    *error = std::string("invalid value '") + std::to_string(port) + "' for " + option +
             ": expected a port from " + std::to_string(lowest) + " to 65535";
    return false;
  }
  return true;
}

}  // namespace

bool ParseNumberOption(const std::string& text, long minimum, long maximum,
                       const std::string& option, const std::string& expected, long* value,
                       std::string* error) {
  // Decimal only, as the values of `set`: "010" is ten, never eight.
  if (!AllDigits(text)) {
    *error =
        "invalid value '" + text + "' for " + option + ": not a decimal number (digits 0-9 only)";
    return false;
  }
  long parsed = 0;
  // Only digits get this far, so a failure is reported as a range error: "70000" with a maximum of
  // 65535 passes the digit test and stops here. *value is written only on success.
  if (!ParseBoundedInt(text, minimum, maximum, &parsed)) {
    *error = "invalid value '" + text + "' for " + option + ": out of range, expected " + expected;
    return false;
  }
  *value = parsed;
  return true;
}

bool ApplyInterface(const std::string& name, const std::vector<NetworkAdapter>& usable,
                    LinkConfig* config, std::string* error) {
  for (const NetworkAdapter& adapter : usable) {
    if (adapter.name != name) continue;
    config->adapterName = name;
    // An address from --host-ip wins over the adapter's own; the adapter is still recorded by
    // name.
    if (!config->hostAddressGiven) {
      for (int i = 0; i < 4; ++i) config->hostAddress[i] = adapter.address[i];
      config->hostAddressGiven = true;
    }
    return true;
  }
  *error = "invalid value '" + name +
           "' for --interface: no adapter of that name is up with an "
           "IPv4 broadcast address (see 'zentrel-cli interfaces')";
  return false;
}

bool MakeLinkConfig(const LinkOptions& options, LinkConfig* config, std::string* error) {
  // Built aside and copied out at the end, so a refused option leaves *config as it was.
  LinkConfig made;
  // Listening on port 0 takes a free port; a device is never on port 0.
  if (!PortInRange(options.listenTcpPort, 0, "--listen-tcp-port", error) ||
      !PortInRange(options.listenUdpPort, 0, "--listen-udp-port", error) ||
      !PortInRange(options.deviceTcpPort, 1, "--device-tcp-port", error) ||
      !PortInRange(options.deviceUdpPort, 1, "--device-udp-port", error)) {
    return false;
  }
  made.hostTcpPort = static_cast<uint16_t>(options.listenTcpPort);
  made.hostUdpPort = static_cast<uint16_t>(options.listenUdpPort);
  made.deviceTcpPort = static_cast<uint16_t>(options.deviceTcpPort);
  made.deviceUdpPort = static_cast<uint16_t>(options.deviceUdpPort);
  // Parsed even when the option was not given, so the default text must be a valid address too.
  if (!ParseDottedQuad(options.discoveryAddress, made.discoveryAddress)) {
    *error = "invalid value '" + options.discoveryAddress +
             "' for --discovery-address: expected a dotted-quad address";
    return false;
  }
  if (!options.hostIp.empty()) {
    if (!ParseDottedQuad(options.hostIp, made.hostAddress)) {
      *error =
          "invalid value '" + options.hostIp + "' for --host-ip: expected a dotted-quad address";
      return false;
    }
    made.hostAddressGiven = true;
  }
  made.discoveryByAdapter = !options.discoveryAddressGiven;
  made.adapterName = options.interfaceName;
  made.logSink = LogSink::Stderr;
  *config = made;
  return true;
}

// Open's outcome is read through Listening, whose argument is true for TCP and false for UDP,
// hence the negation. Only the listener asked for is checked; a caller that needs both must test
// the other itself.
bool StartLink(LinkSession* session, const LinkConfig& config, bool needsUdp, std::string* error) {
  session->Open(config);
  if (LinkSession::Listening(!needsUdp)) return true;
  const uint16_t port = needsUdp ? config.hostUdpPort : config.hostTcpPort;
  *error = std::string("cannot listen for answers on ") + (needsUdp ? "UDP" : "TCP") + " port " +
           std::to_string(port) + " (is another program using it? see --listen-" +
           (needsUdp ? "udp" : "tcp") + "-port)";
  session->Close();
  return false;
}

// CLI11 keeps references into *texts and writes through them while parsing, so it must stay alive
// and in place until then. Number defaults shown in the help are read here, so they must be set
// before this call.
void AddLinkOptions(CLI::App* app, LinkOptionTexts* texts) {
  LinkOptions& options = texts->options;
  app->add_option("--host-ip", options.hostIp,
                  "address devices answer to (default: a command's answers go to the address "
                  "its connection leaves from, a scan's to each adapter's own)");
  app->add_option("--interface", options.interfaceName,
                  "the network adapter to work through (see 'interfaces'; default: the scan "
                  "goes out on every adapter that is up and has a broadcast address)");
  AddNumberOption(app, "--listen-tcp-port", &options.listenTcpPort, 0, 65535,
                  "a port from 0 to 65535", "port of the answer listener; 0 takes a free port");
  AddNumberOption(app, "--listen-udp-port", &options.listenUdpPort, 0, 65535,
                  "a port from 0 to 65535", "port of the discovery listener; 0 takes a free port");
  AddNumberOption(app, "--device-tcp-port", &options.deviceTcpPort, 1, 65535,
                  "a port from 1 to 65535", "devices' command port");
  AddNumberOption(app, "--device-udp-port", &options.deviceUdpPort, 1, 65535,
                  "a port from 1 to 65535", "devices' discovery port");
  // Kept so that an address typed by the user can be told from the default, even when the two are
  // equal.
  texts->discoveryOption =
      app->add_option("--discovery-address", options.discoveryAddress,
                      "where the discovery query is sent (default: each adapter's broadcast "
                      "address, 255.255.255.255 when no adapter has one)");
}

// Call this after parsing, since the option's count is 0 until then.
bool MakeLinkConfigFromOptions(LinkOptionTexts* texts, LinkConfig* config, std::string* error) {
  texts->options.discoveryAddressGiven =
      texts->discoveryOption != nullptr && texts->discoveryOption->count() > 0;
  // Adapters are listed only when one was named. ApplyInterface runs after *config has been
  // filled, so on false its contents must not be relied on.
  return MakeLinkConfig(texts->options, config, error) &&
         (texts->options.interfaceName.empty() ||
          ApplyInterface(texts->options.interfaceName, DiscoveryAdapters(), config, error));
}

}  // namespace zentrel::app
