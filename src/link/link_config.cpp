/*
 * Builds settings for devices on this computer, replacing ports, addresses and log sink and
 * leaving the other LinkConfig defaults in place.
 */
#include "link/link_config.h"

namespace zentrel {

LinkConfig LoopbackLinkConfig(uint16_t deviceTcpPort, uint16_t deviceUdpPort, LogSink logSink) {
  LinkConfig config;
  config.hostTcpPort = 0;
  config.hostUdpPort = 0;
  config.deviceTcpPort = deviceTcpPort;
  config.deviceUdpPort = deviceUdpPort;
  const uint8_t loopbackBroadcast[4] = {127, 255, 255, 255};
  const uint8_t host[4] = {127, 0, 0, 1};
  // Built-in arrays cannot be assigned whole, so the bytes are copied singly.
  for (int i = 0; i < 4; ++i) {
    config.discoveryAddress[i] = loopbackBroadcast[i];
    config.hostAddress[i] = host[i];
  }
  config.hostAddressGiven = true;
  config.logSink = logSink;
  return config;
}

}  // namespace zentrel
