// The broadcast discovery scan that fills the registry.
#pragma once

#include <cstdint>

namespace zentrel {

struct QueryRule {
  int selectByKind;
  int kind;
  int criterionA;
  int criterionB;
  int criterionC;
  uint8_t criterionAddress[4];
};

inline constexpr uint32_t kCodeQuery = 254;
inline constexpr uint32_t kCodeQueryReply = 255;
inline constexpr int kScanAllKinds = 2;

// The 10 query data bytes of a rule.
void QueryRuleBytes(const QueryRule& rule, uint8_t bytes[10]);
// 0 when handed to the transport, -1 when the frame could not be encoded.
int QuerySend(const uint8_t target[4], const QueryRule* rule);
// The same, the envelope carrying replyAddress (null: the link's host address).
int QuerySendFrom(const uint8_t target[4], const uint8_t* replyAddress, const QueryRule* rule);
// The same out through one adapter, from its address (see DataWriteVia).
int QuerySendVia(const uint8_t target[4], const uint8_t* replyAddress, const uint8_t source[4],
                 unsigned adapterIndex, const QueryRule* rule);
// Scan kind 0 receivers, 1 transmitters, anything else all devices.  Each
// cycle sends the query to every target of DiscoveryTargetsFor (the link's
// discovery address alone, or each usable adapter's broadcast address and
// 255.255.255.255 through it, or only the chosen adapter's; see
// link/adapters.h).
// Runs scanTime / 500 + 1 query cycles (none for a negative time), each
// listening until a second passes without a datagram but never longer than
// 1.9 seconds, then sorts both lists and resets the UDP decoder channel.
// Every datagram is decoded on its own (its first frame); every reply is
// listed under its own kind, whatever was asked for.
void DeviceScan(int scanKind, int scanTimeMilliseconds);

}  // namespace zentrel
