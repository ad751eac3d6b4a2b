// What a simulated device does with a request, apart from sockets: its state,
// its answers to every command code, its firmware intake and the faults that
// shape the answer frames.  Callers hold the simulator's state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/simulator.h"

namespace zentrel::sim {

using Clock = std::chrono::steady_clock;

// Largest image a device takes; a larger size field is refused with 241.
inline constexpr uint32_t kMaxImageSize = 64u * 1024u * 1024u;

// Answer codes of requests the device does not know.
inline constexpr uint32_t kCodeUnknownRequest = 0xFFFE;

struct FirmwareIntake {
  enum class Phase { Idle, Receiving, Installing, Installed, Failed };
  Phase phase = Phase::Idle;
  uint8_t type = 0;
  uint32_t size = 0;
  uint32_t nextPosition = 0;
  int chunkIndex = 0;
  uint32_t lastPosition = 0;  // of the last chunk taken
  uint32_t lastLength = 0;
  std::vector<uint8_t> image;
  std::vector<ReceivedChunk> chunks;
  Clock::time_point installStart{};
};

struct Device {
  DeviceState state;
  DeviceState factory;  // restored by a factory reset
  Faults faults;
  std::vector<ReceivedRequest> requests;
  FirmwareIntake firmware;
  int statusQueries = 0;
  Clock::time_point silentUntil{};  // restarting until then
};

// The device's answer to one request, before faults shape it.
struct Reply {
  uint32_t code = 0;
  std::vector<uint8_t> payload;
  enum class Restart { None, Reboot, FactoryReset } restart = Restart::None;
};

bool IsTransmitter(const DeviceState& state);
bool IsRestarting(const Device& device, Clock::time_point now);

// Index of the transmitter a receiver follows (the first with its group
// ID), or -1.
int FollowedTransmitter(const std::vector<Device>& devices, int receiver);

// Moves a finished installation on to its outcome once installMs passed.
void AdvanceInstallation(Device& device, Clock::time_point now, int installMs);

// Answers one command request of device `index`, changing its state.
Reply Respond(std::vector<Device>& devices, int index, uint32_t code,
              const std::vector<uint8_t>& payload, const Faults& faults, const SimConfig& config,
              Clock::time_point now);

// Applies a reboot or factory reset after its answer went out: the device
// goes silent for rebootMs; a reboot with DHCP off takes the written IP
// address, a factory reset the state the device started with.
void BeginRestart(Device& device, Reply::Restart restart, const SimConfig& config,
                  Clock::time_point now);

// The frames of one answer as they go out, one entry per connection:
// foreign frames first if asked for, then the answer (in two pieces when it
// is to be split), with the codes, checksums and payload length the faults
// ask for.
std::vector<std::vector<uint8_t>> AnswerPieces(const Reply& reply, const Faults& faults);

// The discovery reply datagram of a device: the frame 255 with its 44-byte
// record, shaped by the discovery faults.
std::vector<uint8_t> DiscoveryReply(const DeviceState& state, const Faults& faults);

// One frame as bytes (code, payload).
std::vector<uint8_t> EncodeFrame(uint32_t code, const std::vector<uint8_t>& payload);

}  // namespace zentrel::sim
