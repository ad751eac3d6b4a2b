// A 64 MiB firmware upload to a simulated device, beside the same chunk
// pattern done with bare sockets.
#include <cstdio>
#include <vector>

#include "baseline_peer.h"
#include "bench_report.h"
#include "bench_setup.h"
#include "link/socket_port.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::bench {

std::vector<uint8_t> EnvelopeFor(const std::vector<uint8_t>& frame, uint16_t replyPort);
std::vector<uint8_t> FrameBytes(uint16_t code, const std::vector<uint8_t>& data);

void RunUploadBench(Report& report) {
  constexpr int32_t kImageSize = 64 * 1024 * 1024;
  std::vector<uint8_t> image(kImageSize);
  uint32_t seed = 12345;
  for (auto& byte : image) {
    seed = seed * 1103515245u + 12345u;
    byte = uint8_t(seed >> 24);
  }

  const uint8_t deviceIp[4] = {127, 0, 1, 1};
  auto simulator = StartLoopback({sim::MakeReceiver("RX-01", deviceIp)});
  if (!simulator) return;
  UpgradeProgress progress;
  double start = NowSeconds();
  RxFirmwareUpload(deviceIp, image.data(), kImageSize, &progress);
  const double uploadSeconds = NowSeconds() - start;
  const bool intact = simulator->ReceivedImage(0) == image && progress.state == kStateSucceeded;
  StopLoopback(simulator);

  // Baseline: the same number of chunk-sized requests and one-byte verdicts.
  SocketHandle hostListener = SocketOpen(true);
  SocketSetReuseAddress(hostListener);
  SocketBind(hostListener, kHostAddress, 0);
  SocketListen(hostListener, 16);
  const uint16_t hostPort = SocketLocalPort(hostListener);
  const uint8_t peerIp[4] = {127, 0, 2, 1};
  BaselinePeer peer(peerIp, kHostAddress, hostPort, FrameBytes(38, {0x00}));
  std::vector<uint8_t> chunk(13 + kChunkSize, 0x5A);
  const std::vector<uint8_t> request = EnvelopeFor(FrameBytes(37, chunk), hostPort);
  uint8_t buffer[1500];
  start = NowSeconds();
  for (int32_t offset = 0; offset < kImageSize; offset += kChunkSize) {
    BaselineTransaction(hostListener, peerIp, peer.Port(), request, buffer, sizeof buffer);
  }
  const double baselineSeconds = NowSeconds() - start;
  SocketClose(hostListener);

  const double megabytes = kImageSize / 1e6;
  report.Add({intact ? "64 MiB upload (image intact)" : "64 MiB upload (IMAGE NOT INTACT)",
              Format("%.1f MB/s", megabytes / uploadSeconds),
              Format("%.1f MB/s", megabytes / baselineSeconds),
              Format("%.2f", uploadSeconds / baselineSeconds), "time <= 1.20"});
}

}  // namespace zentrel::bench
