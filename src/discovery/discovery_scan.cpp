#include "discovery/discovery_scan.h"

#include <chrono>
#include <string>
#include <vector>

#include "discovery/device_registry.h"
#include "link/adapters.h"
#include "link/frame_codec.h"
#include "link/link_config.h"
#include "link/link_utils.h"
#include "link/transport.h"

namespace zentrel {

namespace {

constexpr int kQueryDataSize = 10;
constexpr int kReadBufferSize = 1500;
constexpr int kCycleMilliseconds = 500;
constexpr int kLongestCycleMilliseconds = 1900;  // leaves the final sort its time

QueryRule RuleForScanKind(int scanKind) {
  QueryRule rule{};
  if (scanKind == 0 || scanKind == 1) {
    rule.selectByKind = 1;
    rule.kind = scanKind;
  }
  return rule;
}

// Collects replies until the listener stays silent for its one-second wait,
// or until the cycle's time is up: a peer trickling datagrams cannot stretch
// the scan.
void CollectReplies(std::chrono::steady_clock::time_point cycleEnd) {
  uint8_t pReadBuffer[kReadBufferSize];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          cycleEnd - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return;
    const int received =
        DataReadWithin(pReadBuffer, kReadBufferSize, left < 1000 ? static_cast<int>(left) : 1000);
    if (received <= 0) return;
    // A reply is one frame in one datagram: each datagram is decoded on its
    // own, only its first frame counts, and one that ends inside a frame is
    // dropped with nothing left behind for the next (a stray header
    // announcing 65535 bytes would otherwise swallow the replies after it).
    DecoderReset(kUdpChannel);
    CommandSet tRecvCommandSet{};
    int consumed = 0;
    if (CommandDecode(kUdpChannel, pReadBuffer, received, 0, &tRecvCommandSet, &consumed) == 1) {
      if (tRecvCommandSet.status == kDecodeOk && tRecvCommandSet.code == kCodeQueryReply) {
        DeviceInfoAdd(&tRecvCommandSet);
      }
      if (tRecvCommandSet.data != nullptr) MemFree(tRecvCommandSet.data);
    }
    DecoderReset(kUdpChannel);
  }
}

}  // namespace

void QueryRuleBytes(const QueryRule& rule, uint8_t bytes[10]) {
  bytes[0] = static_cast<uint8_t>(rule.selectByKind & 0xFF);
  bytes[1] = static_cast<uint8_t>(rule.kind & 0xFF);
  bytes[2] = static_cast<uint8_t>(rule.criterionA & 0xFF);
  bytes[3] = static_cast<uint8_t>((rule.criterionB >> 8) & 0xFF);
  bytes[4] = static_cast<uint8_t>(rule.criterionB & 0xFF);
  bytes[5] = static_cast<uint8_t>(rule.criterionC & 0xFF);
  MemCopy(bytes + 6, rule.criterionAddress, 4);
}

int QuerySend(const uint8_t target[4], const QueryRule* rule) {
  return QuerySendFrom(target, nullptr, rule);
}

namespace {

// via null: as routed.
int SendQuery(const uint8_t target[4], const uint8_t* replyAddress, const DiscoveryTarget* via,
              const QueryRule* rule) {
  uint8_t value[kQueryDataSize] = {};
  if (rule != nullptr) QueryRuleBytes(*rule, value);
  CommandSet tCommandSet{kCodeQuery, value, kQueryDataSize, 0};
  CommandStream tOutCommandStream{};
  if (CommandEncode(&tCommandSet, &tOutCommandStream) != 0) return -1;
  if (via != nullptr) {
    DataWriteVia(target, replyAddress, via->source, via->adapterIndex, tOutCommandStream.buffer,
                 tOutCommandStream.length);
  } else {
    DataWriteFrom(target, 0, replyAddress, tOutCommandStream.buffer, tOutCommandStream.length);
  }
  CommandStreamFree(&tOutCommandStream);
  return 0;
}

}  // namespace

int QuerySendFrom(const uint8_t target[4], const uint8_t* replyAddress, const QueryRule* rule) {
  return SendQuery(target, replyAddress, nullptr, rule);
}

int QuerySendVia(const uint8_t target[4], const uint8_t* replyAddress, const uint8_t source[4],
                 unsigned adapterIndex, const QueryRule* rule) {
  DiscoveryTarget via{};
  MemCopy(via.source, source, 4);
  via.adapterIndex = adapterIndex;
  return SendQuery(target, replyAddress, &via, rule);
}

void DeviceScan(int scanKind, int scanTimeMilliseconds) {
  // Truncating division would turn -1 ms into one cycle; no time, no query.
  const int cycles = scanTimeMilliseconds < 0 ? 0 : scanTimeMilliseconds / kCycleMilliseconds + 1;
  // The adapters are looked at once per scan: one that comes up meanwhile
  // is scanned the next time.
  const std::string adapterName = cycles > 0 ? LinkChosenAdapter() : std::string();
  uint8_t hostAddress[4];
  LinkHostAddress(hostAddress);
  const std::vector<DiscoveryTarget> targets =
      cycles > 0
          ? DiscoveryTargetsFor(LinkSettings(), adapterName, DiscoveryAdapters(), hostAddress)
          : std::vector<DiscoveryTarget>();
  if (cycles > 0 && targets.empty()) {
    LogPrintf("No network adapter %s is up with an IPv4 broadcast address\n", adapterName.c_str());
  }
  const QueryRule rule = RuleForScanKind(scanKind);
  // Each cycle lasts at least a second (its silent read); whatever arrives,
  // it ends within two, so the scan ends within twice its nominal time.
  const auto started = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // A query that cannot be encoded still leaves the cycle its second of
    // listening, for late replies to the earlier ones.
    for (const DiscoveryTarget& target : targets) {
      SendQuery(target.target, target.replyAddress, target.viaAdapter ? &target : nullptr, &rule);
    }
    CollectReplies(started + std::chrono::milliseconds(kLongestCycleMilliseconds * (cycle + 1)));
  }
  DeviceInfoSortAll();
  DecoderReset(kUdpChannel);
}

}  // namespace zentrel
