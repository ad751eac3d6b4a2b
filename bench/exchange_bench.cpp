// Cost of one command transaction against a simulated device, beside the
// same socket work done without protocol code.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "baseline_peer.h"
#include "bench_report.h"
#include "bench_setup.h"
#include "commands/common_commands.h"
#include "link/link_config.h"
#include "link/socket_port.h"
#include "link/transport.h"

namespace zentrel::bench {

namespace {
constexpr int kRounds = 5;
constexpr int kPerRound = 400;

std::vector<uint8_t> Frame(uint16_t code, std::vector<uint8_t> data) {
  const int n = static_cast<int>(data.size());
  std::vector<uint8_t> frame = {0x74, uint8_t(code >> 8), uint8_t(code), uint8_t((n + 1) >> 8),
                                uint8_t(n + 1)};
  frame.push_back(uint8_t(frame[1] + frame[2] + frame[3] + frame[4]));
  uint8_t sum = 0;
  for (uint8_t byte : data) {
    frame.push_back(byte);
    sum = uint8_t(sum + byte);
  }
  frame.push_back(sum);
  return frame;
}
}  // namespace

std::vector<uint8_t> EnvelopeFor(const std::vector<uint8_t>& frame, uint16_t replyPort) {
  const uint8_t head[14] = {'I', 'P', 'T', 'V', '_', 'C', 'M', 'D', 127, 0, 0, 1,
                           uint8_t(replyPort >> 8), uint8_t(replyPort)};
  std::vector<uint8_t> bytes(sizeof head + frame.size());
  std::copy(head, head + sizeof head, bytes.begin());
  std::copy(frame.begin(), frame.end(), bytes.begin() + sizeof head);
  return bytes;
}

std::vector<uint8_t> FrameBytes(uint16_t code, const std::vector<uint8_t>& data) {
  return Frame(code, data);
}

void RunExchangeBench(Report& report) {
  const uint8_t deviceIp[4] = {127, 0, 1, 1};
  auto simulator = StartLoopback({sim::MakeTransmitter("TX-01", deviceIp)});
  if (!simulator) return;

  // Baseline peer at another loopback address, answering the same bytes.
  SocketHandle hostListener = SocketOpen(true);
  SocketSetReuseAddress(hostListener);
  SocketBind(hostListener, kHostAddress, 0);
  SocketListen(hostListener, 16);
  const uint16_t hostPort = SocketLocalPort(hostListener);
  const uint8_t peerIp[4] = {127, 0, 2, 1};
  BaselinePeer peer(peerIp, kHostAddress, hostPort, Frame(20, {0x00, 0x04, 0xD2}));
  const std::vector<uint8_t> request = EnvelopeFor(Frame(19, {0x00}), hostPort);

  std::vector<double> exchangeTimes, baselineTimes;
  uint8_t buffer[1500];
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    double start = NowSeconds();
    for (int i = 0; i < kPerRound; ++i) {
      uint16_t group = 0;
      if (TxGetGroupId(deviceIp, &group) != 0) ++failures;
    }
    exchangeTimes.push_back((NowSeconds() - start) / kPerRound);
    start = NowSeconds();
    for (int i = 0; i < kPerRound; ++i) {
      if (BaselineTransaction(hostListener, peerIp, peer.Port(), request, buffer, sizeof buffer) <= 0)
        ++failures;
    }
    baselineTimes.push_back((NowSeconds() - start) / kPerRound);
  }
  SocketClose(hostListener);
  StopLoopback(simulator);

  std::sort(exchangeTimes.begin(), exchangeTimes.end());
  std::sort(baselineTimes.begin(), baselineTimes.end());
  const double exchange = exchangeTimes[kRounds / 2], baseline = baselineTimes[kRounds / 2];
  report.Add({"GetGroupId transaction (median of rounds)", Format("%.1f us", exchange * 1e6),
              Format("%.1f us", baseline * 1e6), Format("%.2f", exchange / baseline), "<= 1.20"});
  if (failures) std::fprintf(stderr, "transaction bench: %d failed transactions\n", failures);
}

}  // namespace zentrel::bench
