// The simulator's side: arbitrary request bytes, given as a device's
// connection would deliver them (in growing pieces), then the device's answer
// to whatever parsed.  Input: a byte of piece-size seed, a flag byte (bit 0
// repairs the frame sums, bit 1 addresses the receiver), then the bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "sim/device_model.h"
#include "sim/request_parser.h"

using namespace zentrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t seed = data[0];
  const uint8_t flags = data[1];
  std::vector<uint8_t> bytes(data + 2, data + size);
  if (flags & 1) fuzz::RepairFrameSums(bytes);

  sim::ParsedRequest request;
  sim::ParseOutcome outcome = sim::ParseOutcome::NeedMore;
  size_t have = 0;
  while (have < bytes.size() && outcome == sim::ParseOutcome::NeedMore) {
    have += 1 + seed % 61;
    seed = static_cast<uint8_t>(seed * 17 + 3);
    if (have > bytes.size()) have = bytes.size();
    fuzz::ExactCopy received(bytes.data(), have);
    outcome = sim::ParseRequest(received.bytes, received.size, &request);
  }
  if (outcome != sim::ParseOutcome::Complete) return 0;

  static const uint8_t txIp[4] = {127, 0, 1, 1};
  static const uint8_t rxIp[4] = {127, 0, 1, 2};
  std::vector<sim::Device> devices(2);
  devices[0].state = sim::MakeTransmitter("TX-01", txIp);
  devices[1].state = sim::MakeReceiver("RX-01", rxIp);
  devices[0].factory = devices[0].state;
  devices[1].factory = devices[1].state;
  sim::SimConfig config;
  config.installMs = 0;
  const int index = (flags & 2) ? 1 : 0;
  const auto now = sim::Clock::now();
  sim::Reply reply =
      sim::Respond(devices, index, request.code, request.payload, sim::Faults{}, config, now);
  // A second request of the same kind exercises state the first one left.
  reply = sim::Respond(devices, index, request.code, request.payload, sim::Faults{}, config, now);
  auto pieces = sim::AnswerPieces(reply, sim::Faults{});
  for (const auto& piece : pieces) {
    if (piece.size() < 7) __builtin_trap();
  }
  return 0;
}
