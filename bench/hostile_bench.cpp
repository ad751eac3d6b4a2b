// Hostile traffic: transactions while a stranger floods the answer port,
// and a scan that 100 000 distinct replies pour into.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "bench_setup.h"
#include "commands/common_commands.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "link/frame_codec.h"
#include "link/link_config.h"
#include "link/link_utils.h"
#include "link/socket_port.h"
#include "link/transport.h"

namespace zentrel::bench {

namespace {

// Connects to the host's answer port from a stranger's address every
// intervalMs, sends an answer frame and keeps the connection for holdMs.
class Flood {
 public:
  // The thread starts at once and uses this object through its pointer, so a Flood must stay in
  // place until its destructor has joined the thread. The arguments are copied into the thread.
  Flood(uint16_t hostPort, int intervalMs, int holdMs) {
    thread_ = std::thread([=, this] {
      const uint8_t stranger[4] = {127, 0, 0, 66};
      // Each entry pairs a socket with its closing time. The hold time is constant and entries are
      // added in time order, so the oldest is at the front and checking the front is enough.
      std::deque<std::pair<SocketHandle, double>> held;
      const uint8_t frame[8] = {0x74, 0x00, 0x14, 0x00, 0x02, 0x16, 0x00, 0x00};
      double next = NowSeconds();
      while (!stop_.load()) {
        const double now = NowSeconds();
        while (!held.empty() && held.front().second <= now) {
          SocketClose(held.front().first);
          held.pop_front();
        }
        if (now >= next) {
          // Counted from now and not from the previous due time, so a slow connect is not followed
          // by a burst to catch up.
          next = now + intervalMs / 1000.0;
          SocketHandle socket = SocketOpen(true);
          if (SocketBind(socket, stranger, 0) == 0 &&
              SocketConnectWithin(socket, kHostAddress, hostPort, 500) == 0) {
            SocketSend(socket, frame, sizeof frame);
            ++connections;
            // Passes the socket to the queue, which closes it later; a failed attempt closes its
            // own. Holding 1000 ms at a 10 ms interval keeps up to about 100 open.
            held.emplace_back(socket, now + holdMs / 1000.0);
          } else {
            SocketClose(socket);
          }
        }
        // Keeps the loop from using a whole core while still noticing the stop flag and due times
        // within about a millisecond.
        SleepMs(1);
      }
      for (auto& entry : held) SocketClose(entry.first);
    });
  }
  ~Flood() {
    // Must come before the join, or the thread would never leave its loop.
    stop_ = true;
    thread_.join();
  }
  // Atomic because the measuring thread reads it while the flood is still running.
  std::atomic<int> connections{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Transactions a second against one device for the given time; failures
// counted.
double TransactionRate(const uint8_t* ip, double seconds, int* failures) {
  const double start = NowSeconds();
  int done = 0;
  while (NowSeconds() - start < seconds) {
    uint16_t group = 0;
    if (TxGetGroupId(ip, &group) != 0) ++*failures;
    ++done;
  }
  // Divides by the time really taken, since the last transaction may run past the limit: 3000 done
  // in 3.2 s is 937.5 a second. Failed ones are in the count as well.
  return done / (NowSeconds() - start);
}

void RunFloodRows(Report& report) {
  const uint8_t base[4] = {127, 0, 5, 1};
  auto simulator = StartLoopback(sim::MakeDeviceSet(1, 0, base));
  if (!simulator) return;
  int quietFailures = 0;
  // The undisturbed rate comes first, as both flooded rates are later reported as a ratio to it.
  const double quiet = TransactionRate(base, 3.0, &quietFailures);
  double flooded = 0;
  int floodFailures = 0;
  int connections = 0;
  {
    // Ten connections a second held for 200 ms (the probe that made every
    // transaction fail), then a hundred a second.
    Flood flood(LinkHostTcpPort(), 100, 200);
    flooded = TransactionRate(base, 3.0, &floodFailures);
    // Copied out because the flood ends with this block; its destructor joins the thread, so the
    // two floods never overlap.
    connections = flood.connections.load();
  }
  double heavy = 0;
  int heavyFailures = 0;
  int heavyConnections = 0;
  {
    Flood flood(LinkHostTcpPort(), 10, 1000);
    heavy = TransactionRate(base, 3.0, &heavyFailures);
    heavyConnections = flood.connections.load();
  }
  StopLoopback(simulator);
  report.Add({"GetGroupId per second, no stranger", Format("%.0f /s", quiet),
              Format("%.0f failed", quietFailures), "", ""});
  report.Add({"GetGroupId per second, stranger 10 conn/s held 200 ms (" +
                  std::to_string(connections) + " conn)",
              Format("%.0f /s", flooded), Format("%.0f failed", floodFailures),
              Format("%.2f", flooded / quiet), "no failure"});
  report.Add({"GetGroupId per second, stranger 100 conn/s held 1 s (" +
                  std::to_string(heavyConnections) + " conn)",
              Format("%.0f /s", heavy), Format("%.0f failed", heavyFailures),
              Format("%.2f", heavy / quiet), "no failure"});
}

// 100 000 distinct reply datagrams sent to the host's UDP listener while a
// 1-second scan runs (nominally three cycles of at least a second).
void RunReplyFloodRow(Report& report) {
  constexpr int kReplies = 100000;
  const uint8_t peerAddress[4] = {127, 0, 5, 9};
  // Simulates no devices at all and serves only to bring the link up, so the listed devices come
  // from the flood.
  auto simulator = StartLoopback(sim::MakeDeviceSet(0, 0, peerAddress));
  if (!simulator) return;
  // All datagrams are encoded beforehand, so that the sender's pace does not depend on encoding.
  std::vector<std::vector<uint8_t>> datagrams;
  datagrams.reserve(kReplies);
  for (int i = 0; i < kReplies; ++i) {
    DeviceInfo record{};
    const std::string name = "FLOOD-" + std::to_string(i);
    std::copy(name.begin(), name.end(), record.deviceName);
    record.deviceIp[0] = 10;
    // Three octets keep all addresses distinct: 99999 is 0x1869F and gives 10.1.134.159. The kind
    // alternates, which makes 50 000 of each.
    record.deviceIp[1] = uint8_t(i >> 16);
    record.deviceIp[2] = uint8_t(i >> 8);
    record.deviceIp[3] = uint8_t(i);
    record.deviceKind = uint8_t(i % 2);
    std::vector<uint8_t> data(kDeviceInfoSize);
    DeviceInfoToReply(record, data.data());
    CommandSet reply{kCodeQueryReply, data.data(), kDeviceInfoSize, 0};
    CommandStream stream{};
    CommandEncode(&reply, &stream);
    // Copies the encoded bytes out, because the stream's buffer is released on the next line.
    datagrams.emplace_back(stream.buffer, stream.buffer + stream.length);
    CommandStreamFree(&stream);
  }
  DeviceInfoClear(0);
  DeviceInfoClear(1);
  const uint16_t hostPort = LinkHostUdpPort();
  std::atomic<int> sent{0};
  std::thread sender([&] {
    SocketHandle socket = SocketOpen(false);
    // Gives the datagrams a source address other than the host's own.
    SocketBind(socket, peerAddress, 0);
    // Pauses 250 times for 10 ms, so sending takes at least 2.5 s and overlaps the scan instead of
    // ending before it.
    for (int i = 0; i < kReplies; ++i) {
      const auto& datagram = datagrams[static_cast<size_t>(i)];
      SocketSendTo(socket, datagram.data(), static_cast<int>(datagram.size()), kHostAddress,
                   hostPort);
      ++sent;
      // Paced so that the host's receive buffer, not the sender, sets the
      // limit: about 40 000 a second.
      if (i % 400 == 399) SleepMs(10);
    }
    SocketClose(socket);
  });
  const double start = NowSeconds();
  DeviceScan(kScanAllKinds, 1000);
  // Read before the join, so a sender still at work does not lengthen the scan time.
  const double seconds = NowSeconds() - start;
  // The thread uses this function's locals by reference and must end before they go out of scope.
  sender.join();
  int listed = 0;
  for (int kind : {0, 1}) {
    DeviceArray snapshot{nullptr, 0};
    DeviceInfoGetAll(kind, &snapshot);
    listed += snapshot.count;
    DeviceArrayFree(&snapshot);
  }
  // Empties the shared registry so the flood's entries do not remain for whatever runs next.
  DeviceInfoClear(0);
  DeviceInfoClear(1);
  StopLoopback(simulator);
  report.Add({"1-second scan while 100 000 distinct replies arrive: scan time",
              Format("%.2f s", seconds), "", "", "< 6 s (twice 3 cycles)"});
  report.Add({"  replies sent during the scan / listed (cap 65 536)", Format("%.0f", sent.load()),
              Format("%.0f listed", listed), "", ""});
}

}  // namespace

// Each part starts and stops its own simulator, so one that cannot start leaves out only its own
// rows.
void RunHostileBench(Report& report) {
  RunFloodRows(report);
  RunReplyFloodRow(report);
}

}  // namespace zentrel::bench
