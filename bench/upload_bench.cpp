// A 64 MiB firmware upload, beside the same chunk pattern done with bare
// sockets: to a simulated device, and with the host's procedure against the
// bare peer.
#include <cstdio>
#include <map>
#include <vector>

#include "baseline_peer.h"
#include "bench_report.h"
#include "bench_setup.h"
#include "link/link_config.h"
#include "link/socket_port.h"
#include "link/transport.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::bench {

// Declared outside the unnamed namespace so that it keeps external linkage; declared inside, it
// would name a separate function local to this file.
std::vector<uint8_t> EnvelopeFor(const std::vector<uint8_t>& frame, uint16_t replyPort);

namespace {

constexpr int32_t kImageSize = 64 * 1024 * 1024;
const uint8_t kPeerIp[4] = {127, 0, 2, 1};

// Times the reference run: the listener takes a free port (0), which is read back before the peer
// and the request are built around it. One prebuilt request is sent for every chunk, so building
// frames costs nothing inside the timed loop.
double BaselineSeconds() {
  SocketHandle hostListener = SocketOpen(true);
  SocketSetReuseAddress(hostListener);
  SocketBind(hostListener, kHostAddress, 0);
  SocketListen(hostListener, 16);
  const uint16_t hostPort = SocketLocalPort(hostListener);
  BaselinePeer peer(kPeerIp, kHostAddress, hostPort, FrameOf(38, {0x00}));
  std::vector<uint8_t> chunk(13 + kChunkSize, 0x5A);
  const std::vector<uint8_t> request = EnvelopeFor(FrameOf(37, chunk), hostPort);
  uint8_t buffer[1500];
  const double start = NowSeconds();
  for (int32_t offset = 0; offset < kImageSize; offset += kChunkSize) {
    BaselineTransaction(hostListener, kPeerIp, peer.Port(), request, buffer, sizeof buffer);
  }
  const double seconds = NowSeconds() - start;
  SocketClose(hostListener);
  return seconds;
}

}  // namespace

void RunUploadBench(Report& report) {
  std::vector<uint8_t> image(kImageSize);
  uint32_t seed = 12345;
  for (auto& byte : image) {
    // The fixed seed gives the same image on each run. Unsigned arithmetic wraps modulo 2^32, and
    // the top byte is taken because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    byte = uint8_t(seed >> 24);
  }
  const double megabytes = kImageSize / 1e6;

  {
    const uint8_t deviceIp[4] = {127, 0, 1, 1};
    auto simulator = StartLoopback({sim::MakeReceiver("RX-01", deviceIp)});
    // Without a simulator the whole function ends here, so neither row is reported.
    if (!simulator) return;
    UpgradeProgress progress;
    const double start = NowSeconds();
    RxFirmwareUpload(deviceIp, image.data(), kImageSize, &progress);
    const double seconds = NowSeconds() - start;
    // Compared after the clock has stopped, and before StopLoopback, because the received image is
    // read from the simulator.
    const bool intact = simulator->ReceivedImage(0) == image && progress.state == kStateSucceeded;
    StopLoopback(simulator);
    const double baseline = BaselineSeconds();
    // Speeds are in decimal megabytes (64 MiB is about 67.1), while the ratio is of times, so
    // lower is better: 1.2 s against 1.0 s gives 55.9 MB/s, 67.1 MB/s and 1.20.
    report.Add({intact ? "64 MiB upload, simulated device (image intact)"
                       : "64 MiB upload, simulated device (IMAGE NOT INTACT)",
                Format("%.1f MB/s", megabytes / seconds), Format("%.1f MB/s", megabytes / baseline),
                Format("%.2f", seconds / baseline), "time <= 1.20"});
  }
  {
    // Each side needs the other's port, so the peer starts with host port 0, the link is started
    // against the peer's port, and SetHostPort then supplies the listener's port before the upload
    // begins.
    BaselinePeer peer(
        kPeerIp, kHostAddress, 0,
        std::map<uint16_t, std::vector<uint8_t>>{{38, {0x00}}, {40, {kStateSucceeded}}});
    StartLinkAgainst(peer.Port());
    peer.SetHostPort(LinkHostTcpPort());
    UpgradeProgress progress;
    const double start = NowSeconds();
    RxFirmwareUpload(kPeerIp, image.data(), kImageSize, &progress);
    const double seconds = NowSeconds() - start;
    NetworkClose();
    const double baseline = BaselineSeconds();
    report.Add({progress.state == kStateSucceeded
                    ? "64 MiB upload, host procedure against the bare peer"
                    : "64 MiB upload, bare peer (FAILED)",
                Format("%.1f MB/s", megabytes / seconds), Format("%.1f MB/s", megabytes / baseline),
                Format("%.2f", seconds / baseline), "time <= 1.20"});
  }
}

}  // namespace zentrel::bench
