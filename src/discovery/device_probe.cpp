#include "discovery/device_probe.h"

#include <chrono>
#include <cstring>

#include "discovery/discovery_scan.h"
#include "link/frame_codec.h"
#include "link/link_config.h"
#include "link/link_utils.h"
#include "link/socket_port.h"
#include "link/transport.h"

namespace zentrel {

namespace {

constexpr int kReadBufferSize = 1500;
constexpr int kRoundMilliseconds = 1000;

// The address the device is told to answer to, as a command's connection
// tells it: the local end the system picks to reach the device (the
// host-name lookup may name loopback).  False: the link's host address.
bool ReplyAddressFor(const uint8_t device[4], uint8_t address[4]) {
  if (LinkSettings().hostAddressGiven) return false;
  SocketHandle socket = SocketOpen(false);
  if (socket == kNoSocket) return false;
  const bool known = SocketConnectDatagram(socket, device, LinkSettings().deviceUdpPort) == 0 &&
                     SocketLocalAddress(socket, address) == 0;
  SocketClose(socket);
  return known && (address[0] | address[1] | address[2] | address[3]) != 0;
}

// Takes one datagram; true with the record when it was a sound reply.
bool ReadReply(int milliseconds, DeviceInfo* info) {
  uint8_t pReadBuffer[kReadBufferSize];
  const int received = DataReadWithin(pReadBuffer, kReadBufferSize, milliseconds);
  if (received <= 0) return false;
  // Each datagram is decoded on its own, as the scan does.
  DecoderReset(kUdpChannel);
  CommandSet reply{};
  int consumed = 0;
  bool taken = false;
  if (CommandDecode(kUdpChannel, pReadBuffer, received, 0, &reply, &consumed) == 1) {
    if (reply.status == kDecodeOk && reply.code == kCodeQueryReply && reply.data != nullptr &&
        reply.length >= kDeviceInfoSize) {
      *info = DeviceInfoFromReply(reply.data);
      taken = info->deviceKind == kKindReceiver || info->deviceKind == kKindTransmitter;
    }
    if (reply.data != nullptr) MemFree(reply.data);
  }
  DecoderReset(kUdpChannel);
  return taken;
}

}  // namespace

std::vector<ProbeAnswer> ProbeDevices(const std::vector<Ipv4Address>& addresses, int rounds) {
  std::vector<ProbeAnswer> answers(addresses.size());
  std::vector<Ipv4Address> replyAddresses(addresses.size());
  std::vector<bool> replyKnown(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    replyKnown[i] = ReplyAddressFor(addresses[i].data(), replyAddresses[i].data());
  }
  const QueryRule rule{};  // any kind: the answer says which
  size_t missing = addresses.size();
  for (int round = 0; round < rounds && missing > 0; ++round) {
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (!answers[i].answered) {
        QuerySendFrom(addresses[i].data(), replyKnown[i] ? replyAddresses[i].data() : nullptr,
                      &rule);
      }
    }
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoundMilliseconds);
    while (missing > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      DeviceInfo info{};
      if (!ReadReply(static_cast<int>(left), &info)) continue;
      for (size_t i = 0; i < addresses.size(); ++i) {
        if (!answers[i].answered && std::memcmp(info.deviceIp, addresses[i].data(), 4) == 0) {
          answers[i].answered = true;
          answers[i].info = info;
          --missing;
        }
      }
    }
  }
  return answers;
}

}  // namespace zentrel
