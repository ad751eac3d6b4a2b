// Cost of one command transaction, beside the same socket work done without
// protocol code: against a simulated device, and with the host's exchange
// against the bare peer (which isolates the host's own protocol code).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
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
// Times the host's GetGroupId transaction against a bare-socket exchange, first with a simulated
// device and then with a bare peer answering the host. The baseline keeps its own listener and
// peer, and its request carries the listener's port as the place to answer. Both sides are run in
// alternating rounds and their medians compared. Each part brings the link up and takes it down
// again before the next, while failures of both parts add up in one counter that goes to stderr.
constexpr int kRounds = 7;
// A round's time is divided by this count, giving seconds per call; seven rounds make 2100 calls a
// side.
constexpr int kPerRound = 300;
const uint8_t kPeerIp[4] = {127, 0, 2, 1};
}  // namespace

std::vector<uint8_t> EnvelopeFor(const std::vector<uint8_t>& frame, uint16_t replyPort) {
  const uint8_t head[14] = {'I',
                            'P',
                            'T',
                            'V',
                            '_',
                            'C',
                            'M',
                            'D',
                            127,
                            0,
                            0,
                            1,
                            uint8_t(replyPort >> 8),
                            uint8_t(replyPort)};
  std::vector<uint8_t> bytes(sizeof head + frame.size());
  std::copy(head, head + sizeof head, bytes.begin());
  std::copy(frame.begin(), frame.end(), bytes.begin() + sizeof head);
  return bytes;
}

// Bare-socket transactions with the same bytes: host listener, peer, request.
struct Baseline {
  // The order matters: binding to port 0 picks a free port, and only then can it be read and given
  // to the peer and the request. The listener is already listening when the peer learns of it.
  explicit Baseline(std::vector<uint8_t> requestFrame, std::vector<uint8_t> answer) {
    listener = SocketOpen(true);
    SocketSetReuseAddress(listener);
    SocketBind(listener, kHostAddress, 0);
    SocketListen(listener, 16);
    port = SocketLocalPort(listener);
    peer = std::make_unique<BaselinePeer>(kPeerIp, kHostAddress, port, std::move(answer));
    request = EnvelopeFor(requestFrame, port);
  }
  ~Baseline() {
    // The peer goes first, while the listener it answers to is still open.
    peer.reset();
    SocketClose(listener);
  }
  bool Transaction() {
    uint8_t buffer[1500];
    return BaselineTransaction(listener, kPeerIp, peer->Port(), request, buffer, sizeof buffer) > 0;
  }
  SocketHandle listener;
  uint16_t port;
  std::unique_ptr<BaselinePeer> peer;
  std::vector<uint8_t> request;
};

// Median of rounds, each round `perRound` calls, alternating the two sides
// so that both see the same machine.
std::pair<double, double> Compare(const std::function<bool()>& ours,
                                  const std::function<bool()>& base, int perRound, int* failures) {
  std::vector<double> a, b;
  for (int round = 0; round < kRounds; ++round) {
    double start = NowSeconds();
    // A failed call is counted but its time stays in the round, so the medians mean little when
    // failures are reported.
    for (int i = 0; i < perRound; ++i) *failures += ours() ? 0 : 1;
    a.push_back((NowSeconds() - start) / perRound);
    start = NowSeconds();
    for (int i = 0; i < perRound; ++i) *failures += base() ? 0 : 1;
    b.push_back((NowSeconds() - start) / perRound);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  // With seven sorted rounds this is index 3, so up to three disturbed rounds on one side cannot
  // set the figure.
  return {a[kRounds / 2], b[kRounds / 2]};
}

void RunExchangeBench(Report& report) {
  const std::vector<uint8_t> request = FrameOf(19, {0x00});
  const std::vector<uint8_t> answer = FrameOf(20, {0x00, 0x04, 0xD2});
  int failures = 0;
  auto getGroup = [](const uint8_t* ip) {
    // Captures the pointer, not the four bytes, so the address array must outlive the returned
    // callable. Both callers pass arrays that do.
    return [ip] {
      uint16_t group = 0;
      return TxGetGroupId(ip, &group) == 0;
    };
  };

  {
    const uint8_t deviceIp[4] = {127, 0, 1, 1};
    auto simulator = StartLoopback({sim::MakeTransmitter("TX-01", deviceIp)});
    if (!simulator) return;
    Baseline baseline(request, answer);
    auto [ours, base] = Compare(
        getGroup(deviceIp), [&] { return baseline.Transaction(); }, kPerRound, &failures);
    report.Add({"GetGroupId, simulated device (median of rounds)", Format("%.1f us", ours * 1e6),
                Format("%.1f us", base * 1e6), Format("%.2f", ours / base), "<= 1.20"});
    // Takes the link down before the next block starts it again with another device port.
    StopLoopback(simulator);
  }
  {
    // The host's exchange against the bare peer: only the host's protocol
    // code differs from the baseline.
    BaselinePeer peer(kPeerIp, kHostAddress, 0,
                      std::map<uint16_t, std::vector<uint8_t>>{{20, {0x00, 0x04, 0xD2}}});
    StartLinkAgainst(peer.Port());
    // The two sides need each other's port: the peer is created with host port 0, the link is
    // started against the peer, and only then is the host's port known and handed over.
    peer.SetHostPort(LinkHostTcpPort());
    Baseline baseline(request, answer);
    auto [ours, base] = Compare(
        getGroup(kPeerIp), [&] { return baseline.Transaction(); }, kPerRound, &failures);
    report.Add({"GetGroupId, host exchange against the bare peer", Format("%.1f us", ours * 1e6),
                Format("%.1f us", base * 1e6), Format("%.2f", ours / base), "<= 1.20"});
    NetworkClose();
  }
  if (failures) std::fprintf(stderr, "transaction bench: %d failed transactions\n", failures);
}

}  // namespace zentrel::bench
