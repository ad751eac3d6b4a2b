/*
 * Answers requests as a device would, by reading and changing Device state, and encodes the
 * answers as frames. Respond tries the codes both kinds share, then those of the device's kind.
 * Time comes in as now and no timer runs here: an installation moves on only when
 * AdvanceInstallation is called, as a status query does. A restart is only marked in the Reply;
 * BeginRestart must be called to carry it out. Faults in device behaviour act while the reply is
 * made, whereas faults in the transmitted bytes are applied later, by AnswerPieces and
 * DiscoveryReply, and leave the state alone.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <cstring>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "discovery/discovery_scan.h"
#include "link/frame_codec.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::sim {

namespace {

constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusRefused = 1;

// Installation status values of the 40 answer.
constexpr uint8_t kInstalling = 1;
constexpr uint8_t kInstalled = 2;
constexpr uint8_t kInstallFailed = 3;

// Most significant byte first: 00 01 C2 00 reads as 115200. The casts come before the shifts
// because a byte would otherwise be promoted to a signed int, which a shift by 24 could overflow.
uint32_t ReadBig32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Only the low 16 bits are written; the casts drop anything above them.
void AppendBig16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void AppendBig32(std::vector<uint8_t>& out, uint32_t value) {
  AppendBig16(out, value >> 16);
  AppendBig16(out, value & 0xFFFF);
}

// The length comes from the array type, so whole fields are appended with their zero padding. A
// plain pointer will not compile here, which keeps a wrong length out.
template <size_t N>
void Append(std::vector<uint8_t>& out, const uint8_t (&bytes)[N]) {
  out.insert(out.end(), bytes, bytes + N);
}

bool SameAddress(const uint8_t a[4], const uint8_t b[4]) { return std::memcmp(a, b, 4) == 0; }

// The default answer of 260: status, four leading bytes, one 128-byte block
// (an empty display-data block).
std::vector<uint8_t> DefaultDataBlocks() {
  // Six bytes come before the block, the last being the block count of 1, so the whole answer is
  // 134 bytes with the unset part of the block zero.
  std::vector<uint8_t> out{kStatusOk, 0x00, 0x01, 0x00, 0x00, 1};
  const uint8_t blockHead[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  out.insert(out.end(), blockHead, blockHead + 8);
  out.resize(6 + 128, 0);
  return out;
}

// A receiver has no lock of its own to report: it needs a transmitter in its group that is not
// restarting and is sending to the network. Then both devices' own lock settings must be nonzero.
// The result is 0 or 1.
int ReceiverVideoLock(const std::vector<Device>& devices, int receiver, Clock::time_point now) {
  const int feeder = FollowedTransmitter(devices, receiver);
  if (feeder < 0) return 0;
  const Device& tx = devices[static_cast<size_t>(feeder)];
  if (IsRestarting(tx, now)) return 0;
  // Paths 1 and 3 switch the network stream off.
  const int path = tx.state.streamOutputPath;
  if (path == 1 || path == 3) return 0;
  return tx.state.videoLockMode != 0 &&
         devices[static_cast<size_t>(receiver)].state.videoLockMode != 0;
}

// Moves the installation on before reporting it, so the query itself can be what completes it. The
// statusForever fault returns earlier and leaves the phase alone.
uint8_t InstallationStatus(Device& device, Clock::time_point now, int installMs) {
  if (device.faults.statusForever) return kInstalling;
  AdvanceInstallation(device, now, installMs);
  switch (device.firmware.phase) {
    case FirmwareIntake::Phase::Installing:
      return kInstalling;
    case FirmwareIntake::Phase::Installed:
      return kInstalled;
    // Nothing complete to install: an interrupted, refused or missing upload.
    default:
      return kInstallFailed;
  }
}

// Takes one chunk: a type byte, then total size, position and length as big-endian words at
// offsets 1, 5 and 9, then the data. Returns 0 when the chunk is taken, otherwise a state code for
// the host. Chunks must arrive in order from position 0.
uint8_t TakeFirmwareChunk(Device& device, const std::vector<uint8_t>& payload, const Faults& faults,
                          Clock::time_point now) {
  // Guards the fixed offsets read below. Such a payload is refused before the intake is touched,
  // so an upload in progress survives it.
  if (payload.size() < static_cast<size_t>(kChunkHeaderSize)) return kStateBadWriteSize;
  const uint8_t type = payload[0];
  const uint32_t size = ReadBig32(&payload[1]);
  const uint32_t position = ReadBig32(&payload[5]);
  const uint32_t length = ReadBig32(&payload[9]);

  FirmwareIntake& intake = device.firmware;
  // Position 0 begins a new upload whatever went before, dropping earlier image data and progress.
  // The reset comes before validation, so a refused first chunk has still discarded the previous
  // upload.
  if (position == 0) {
    intake = FirmwareIntake{};
    intake.phase = FirmwareIntake::Phase::Receiving;
    intake.type = type;
    intake.size = size;
  }
  // Logged before any verdict, so repeated and refused chunks appear here as well; the next
  // position 0 clears the log.
  intake.chunks.push_back(ReceivedChunk{type, size, position, length});

  // A chunk sent again because its answer was lost is taken once.
  const bool active = intake.phase == FirmwareIntake::Phase::Receiving ||
                      intake.phase == FirmwareIntake::Phase::Installing;
  // After 100 bytes from position 100 are taken, nextPosition is 200, so the same chunk again
  // would fail the order check and abandon the upload. Position 0 needs no such care, as it
  // restarts the intake. Installing counts as active because the last chunk has already changed
  // the phase when its repeat arrives.
  if (active && position != 0 && intake.chunkIndex > 0 && position == intake.lastPosition &&
      length == intake.lastLength && size == intake.size && type == intake.type &&
      payload.size() == static_cast<size_t>(kChunkHeaderSize) + length) {
    return 0;
  }

  // The first failing test decides the code, so the order matters: type and size on their own,
  // then agreement with the upload in progress, then position, then length. Injected faults come
  // last and so affect only chunks that would have been taken.
  auto verdict = [&]() -> uint8_t {
    const bool transmitter = IsTransmitter(device.state);
    const bool typeFits = transmitter ? (type == kFirmwareTransmitter || type == kFirmwareEncoder)
                                      : type == kFirmwareReceiver;
    if (!typeFits) return kStateBadType;
    if (size == 0 || size > kMaxImageSize) return kStateBadSize;
    // After a refusal the phase is Idle, so later chunks of that upload are turned away here until
    // one arrives with position 0.
    if (intake.phase != FirmwareIntake::Phase::Receiving) return kStateBadPosition;
    if (type != intake.type) return kStateBadType;
    if (size != intake.size) return kStateBadSize;
    if (position != intake.nextPosition) return kStateBadPosition;
    // Added in 64 bits because two 32-bit values could wrap around and pass the comparison with
    // size.
    const uint64_t end = static_cast<uint64_t>(position) + length;
    if (length == 0 || length > static_cast<uint32_t>(kChunkSize) ||
        payload.size() != static_cast<size_t>(kChunkHeaderSize) + length || end > size) {
      return kStateBadWriteSize;
    }
    if (faults.allocationFailure && position == 0) return kStateDeviceNoMemory;
    // Counted from 0 over the chunks taken so far, so refuseChunk 2 refuses the third one. A
    // negative value turns the fault off.
    if (faults.refuseChunk >= 0 && intake.chunkIndex == faults.refuseChunk) {
      return static_cast<uint8_t>(faults.refuseCode);
    }
    return 0;
  }();

  if (verdict != 0) {
    // A refused upload is abandoned; the host starts again from position 0.
    intake.phase = FirmwareIntake::Phase::Idle;
    return verdict;
  }
  intake.image.insert(intake.image.end(), payload.begin() + kChunkHeaderSize, payload.end());
  intake.lastPosition = position;
  intake.lastLength = length;
  intake.nextPosition += length;
  ++intake.chunkIndex;
  // Equality is enough, because the end > size test keeps nextPosition from going past the size.
  if (intake.nextPosition == intake.size) {
    intake.phase = FirmwareIntake::Phase::Installing;
    intake.installStart = now;
  }
  return 0;
}

// Handles codes only a transmitter knows. The reply arrives with its code already set to the
// request code plus one, and only an unknown request changes that.
Reply RespondTransmitter(Device& device, uint32_t code, const std::vector<uint8_t>& p,
                         Reply reply) {
  DeviceState& s = device.state;
  auto& out = reply.payload;
  switch (code) {
    case kCodeTxSetVideoBitrate:
      // Byte 0 selects one of three bitrates and the next two hold the value: 01 0F A0 sets
      // bitrate[1] to 4000. The limit of 2 also keeps the array index in range.
      if (p.size() < 3 || p[0] > 2) {
        out = {kStatusRefused};
      } else {
        s.bitrate[p[0]] = static_cast<uint16_t>(p[1] << 8 | p[2]);
        out = {kStatusOk};
      }
      break;
    case kCodeTxGetDataBlocks:
      // A stored answer is sent exactly as it is, status byte included; the default applies only
      // when none was given.
      out = s.dataBlocksAnswer.empty() ? DefaultDataBlocks() : s.dataBlocksAnswer;
      break;
    case kCodeTxSetStreamOutputPath:
      if (p.empty() || p[0] > 3) {
        out = {kStatusRefused};
      } else {
        s.streamOutputPath = p[0];
        out = {kStatusOk};
      }
      break;
    case kCodeTxSetDownscale:
      // A Full HD source may go out as any class, an HD source only as HD or SD.
      if (p.size() >= 2 && p[0] == 0 && p[1] <= 2) {
        s.fhdDownscale = p[1];
        out = {kStatusOk};
      } else if (p.size() >= 2 && p[0] == 1 && (p[1] == 1 || p[1] == 2)) {
        s.hdDownscale = p[1];
        out = {kStatusOk};
      } else {
        out = {kStatusRefused};
      }
      break;
    case kCodeTxGetVideoBitrate:
      if (p.empty() || p[0] > 2) {
        // Padded with two zero bytes so that a refusal is as long as a successful answer.
        out = {kStatusRefused, 0, 0};
      } else {
        out = {kStatusOk};
        AppendBig16(out, s.bitrate[p[0]]);
      }
      break;
    case kCodeTxGetStreamOutputPath:
      out = {kStatusOk, static_cast<uint8_t>(s.streamOutputPath)};
      break;
    case kCodeTxGetDownscale:
      out = {kStatusOk, static_cast<uint8_t>(s.fhdDownscale), static_cast<uint8_t>(s.hdDownscale)};
      break;
    case kCodeTxGetFirmwareVersions:
      // No status byte here: the payload is the two 32-byte version fields, transmitter first.
      out.clear();
      Append(out, s.txFirmwareVersion);
      Append(out, s.encoderFirmwareVersion);
      break;
    default:
      reply.code = kCodeUnknownRequest;
      out = {kStatusRefused};
      break;
  }
  return reply;
}

// Takes the whole device list rather than one device, because the transmitter address answer
// depends on the other devices.
Reply RespondReceiver(std::vector<Device>& devices, int index, uint32_t code,
                      const std::vector<uint8_t>& p, Reply reply) {
  DeviceState& s = devices[static_cast<size_t>(index)].state;
  auto& out = reply.payload;
  switch (code) {
    case kCodeRxSetScreenMode:
      if (p.empty()) {
        out = {kStatusRefused};
      } else {
        // Any nonzero byte is stored as 1.
        s.screenMode = p[0] != 0;
        out = {kStatusOk};
      }
      break;
    case kCodeRxGetSettingByte:
      out = {kStatusOk, s.settingByte};
      break;
    case kCodeRxGetScreenMode:
      out = {kStatusOk, static_cast<uint8_t>(s.screenMode)};
      break;
    case kCodeRxGetTxIp: {
      const int feeder = FollowedTransmitter(devices, index);
      // Four zero bytes stand for no transmitter in the group; there is no status byte to say so.
      out.assign(4, 0);
      if (feeder >= 0) {
        const uint8_t* ip = devices[static_cast<size_t>(feeder)].state.record.deviceIp;
        out.assign(ip, ip + 4);
      }
      break;
    }
    case kCodeRxSetOsdMode:
      if (p.empty() || p[0] > 2) {
        out = {kStatusRefused};
      } else {
        s.osdMode = p[0];
        out = {kStatusOk};
      }
      break;
    case kCodeRxGetOsdMode:
      // The mode is the whole answer, without the leading status byte that the screen mode answer
      // has.
      out = {static_cast<uint8_t>(s.osdMode)};
      break;
    case kCodeRxGetFirmwareVersion:
      out.clear();
      Append(out, s.rxFirmwareVersion);
      break;
    default:
      reply.code = kCodeUnknownRequest;
      out = {kStatusRefused};
      break;
  }
  return reply;
}

// Codes shared by both kinds; false when the code is not one of them.
bool RespondCommon(std::vector<Device>& devices, int index, uint32_t code,
                   const std::vector<uint8_t>& p, const Faults& faults, const SimConfig& config,
                   Clock::time_point now, Reply& reply) {
  Device& device = devices[static_cast<size_t>(index)];
  DeviceState& s = device.state;
  auto& out = reply.payload;
  // Writes answer a status byte: 0 taken, 1 refused for want of data.
  auto write = [&](size_t needed, auto&& apply) {
    // The length is tested before apply runs, which is what lets the lambdas below index p without
    // checks of their own. Extra bytes are ignored.
    if (p.size() < needed) {
      out = {kStatusRefused};
    } else {
      apply();
      out = {kStatusOk};
    }
  };
  switch (code) {
    case kCodeSetDhcp:
      // Only the value 1 switches DHCP on; anything else, such as 2, switches it off.
      write(1, [&] { s.dhcp = p[0] == 1; });
      break;
    case kCodeSetIpSetup:
      // Changes the stored setup only. The address in the record, which discovery reports, follows
      // at a reboot.
      write(12, [&] { std::memcpy(&s.ipSetup, p.data(), 12); });
      break;
    case kCodeSetGroupId:
      write(2, [&] { s.groupId = static_cast<uint16_t>(p[0] << 8 | p[1]); });
      break;
    case kCodeSetUartBaudrate:
      write(4, [&] { s.uartBaudrate = ReadBig32(p.data()); });
      break;
    case kCodeSetMacAddress:
      write(6, [&] { std::memcpy(s.macAddress, p.data(), 6); });
      break;
    case kCodeSetSixteenByteBlock:
      write(16, [&] { std::memcpy(s.sixteenByteBlock, p.data(), 16); });
      break;
    case kCodeSetDeviceName:
      write(32, [&] { std::memcpy(s.record.deviceName, p.data(), 32); });
      break;
    case kCodeGetLanStatus:
      out = {kStatusOk, static_cast<uint8_t>(s.lanStatus)};
      break;
    case kCodeGetVideoHdcpMode:
      out = {kStatusOk, static_cast<uint8_t>(s.hdcpMode)};
      break;
    case kCodeGetVideoLockMode: {
      // A transmitter reports its own stored value, while a receiver's is worked out afresh from
      // its group at each query.
      const int lock = IsTransmitter(s) ? s.videoLockMode : ReceiverVideoLock(devices, index, now);
      out = {kStatusOk, static_cast<uint8_t>(lock)};
      break;
    }
    case kCodeGetGroupId:
      out = {kStatusOk};
      AppendBig16(out, s.groupId);
      break;
    case kCodeGetDhcp:
      out = {kStatusOk, static_cast<uint8_t>(s.dhcp)};
      break;
    case kCodeGetUartBaudrate:
      out = {kStatusOk};
      AppendBig32(out, s.uartBaudrate);
      break;
    case kCodeGetIpSetup:
      out = {kStatusOk};
      Append(out, s.ipSetup.address);
      Append(out, s.ipSetup.netmask);
      Append(out, s.ipSetup.gateway);
      break;
    case kCodeGetMacAddress:
      out = {kStatusOk};
      Append(out, s.macAddress);
      break;
    case kCodeGetDeviceName:
      out.clear();
      Append(out, s.record.deviceName);
      break;
    case kCodeFactoryReset:
      out = {kStatusOk};
      // Only noted here, so that the answer is built from the state before the reset.
      reply.restart = Reply::Restart::FactoryReset;
      break;
    case kCodeReboot:
      out = {kStatusOk};
      reply.restart = Reply::Restart::Reboot;
      break;
    case kCodeFirmwareChunk:
      // The byte is the chunk's own verdict, not the plain taken or refused status of the other
      // writes.
      out = {TakeFirmwareChunk(device, p, faults, now)};
      break;
    case kCodeUpgradeStatus:
      ++device.statusQueries;
      out = {InstallationStatus(device, now, config.installMs)};
      break;
    default:
      // Lets Respond go on to the codes of the device's kind. The reply has not been changed at
      // this point.
      return false;
  }
  return true;
}

// Gives even codes from 0x0100 to 0x08CE, repeating after 1000 frames: index 3 gives 0x0106. If
// that is the code of the real answer, the next odd number is used, so a foreign frame cannot pass
// for it.
uint32_t ForeignCode(int index, uint32_t avoid) {
  // Answer codes of other requests, as a late answer would carry.
  uint32_t code = 0x0100 + 2u * static_cast<uint32_t>(index % 1000);
  return code == avoid ? code + 1 : code;
}

}  // namespace

bool IsTransmitter(const DeviceState& state) { return state.record.deviceKind == kKindTransmitter; }

bool IsRestarting(const Device& device, Clock::time_point now) { return now < device.silentUntil; }

// When several transmitters share the group, the first in the list wins. Returns -1 if there is
// none, so callers must test before indexing.
int FollowedTransmitter(const std::vector<Device>& devices, int receiver) {
  const uint16_t group = devices[static_cast<size_t>(receiver)].state.groupId;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (IsTransmitter(devices[i].state) && devices[i].state.groupId == group) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Ends an installation once installMs have passed since the last chunk: with 3000, a call at 2999
// ms changes nothing and one at 3000 ms finishes it. Calling it again is harmless, since the phase
// has then left Installing.
void AdvanceInstallation(Device& device, Clock::time_point now, int installMs) {
  FirmwareIntake& intake = device.firmware;
  if (intake.phase != FirmwareIntake::Phase::Installing || device.faults.statusForever) return;
  if (now - intake.installStart < std::chrono::milliseconds(installMs)) return;
  if (device.faults.failInstall) {
    // The version fields are left alone, so a failed installation still reports the firmware it
    // had before.
    intake.phase = FirmwareIntake::Phase::Failed;
    return;
  }
  intake.phase = FirmwareIntake::Phase::Installed;
  DeviceState& s = device.state;
  uint8_t* version = intake.type == kFirmwareReceiver      ? s.rxFirmwareVersion
                     : intake.type == kFirmwareTransmitter ? s.txFirmwareVersion
                                                           : s.encoderFirmwareVersion;
  // Overwrites just the version that belongs to the uploaded type, using the image collected chunk
  // by chunk.
  FirmwareVersionAfterInstall(intake.type, intake.image, version);
}

Reply Respond(std::vector<Device>& devices, int index, uint32_t code,
              const std::vector<uint8_t>& payload, const Faults& faults, const SimConfig& config,
              Clock::time_point now) {
  Reply reply;
  // An answer carries the request code plus one, so request 0x10 is answered as 0x11.
  reply.code = code + 1;
  if (RespondCommon(devices, index, code, payload, faults, config, now, reply)) return reply;
  if (IsTransmitter(devices[static_cast<size_t>(index)].state)) {
    return RespondTransmitter(devices[static_cast<size_t>(index)], code, payload, std::move(reply));
  }
  return RespondReceiver(devices, index, code, payload, std::move(reply));
}

// Starts the silent period and applies what a restart changes; without a marked restart it does
// nothing. IsRestarting reports true until rebootMs have passed.
void BeginRestart(Device& device, Reply::Restart restart, const SimConfig& config,
                  Clock::time_point now) {
  if (restart == Reply::Restart::None) return;
  device.silentUntil = now + std::chrono::milliseconds(config.rebootMs);
  DeviceState& s = device.state;
  if (restart == Reply::Restart::FactoryReset) {
    // Settings go back to how the device started; installed firmware stays.
    DeviceState restored = device.factory;
    // The current versions are saved into the restored copy before it replaces the state; the
    // other order would lose them.
    std::memcpy(restored.txFirmwareVersion, s.txFirmwareVersion, 32);
    std::memcpy(restored.encoderFirmwareVersion, s.encoderFirmwareVersion, 32);
    std::memcpy(restored.rxFirmwareVersion, s.rxFirmwareVersion, 32);
    s = restored;
  } else if (s.dhcp == 0) {
    static const uint8_t kNone[4] = {0, 0, 0, 0};
    // With DHCP off, a reboot puts the stored address into use. An all-zero one is passed over, so
    // the device keeps the address it had.
    if (!SameAddress(s.ipSetup.address, kNone))
      std::memcpy(s.record.deviceIp, s.ipSetup.address, 4);
  }
  // A half-sent upload does not survive a restart and must begin again at position 0. One that is
  // already installing carries on.
  if (device.firmware.phase == FirmwareIntake::Phase::Receiving) {
    device.firmware.phase = FirmwareIntake::Phase::Idle;
  }
}

// Returns an empty vector when encoding fails, so callers can test for that. The cast is there
// because CommandSet takes a non-const pointer.
std::vector<uint8_t> EncodeFrame(uint32_t code, const std::vector<uint8_t>& payload) {
  CommandSet command{code, const_cast<uint8_t*>(payload.data()),
                     static_cast<int32_t>(payload.size()), 0};
  CommandStream stream{};
  if (CommandEncode(&command, &stream) != 0) return {};
  // Copied before the stream is freed, so the caller gets a frame that owns its bytes.
  std::vector<uint8_t> frame(stream.buffer, stream.buffer + stream.length);
  CommandStreamFree(&stream);
  return frame;
}

// Turns one reply into the byte pieces to send, in order, with the configured faults applied.
// Payload faults come before encoding, so their checksums still match; checksum faults come after
// it, so that they do not.
std::vector<std::vector<uint8_t>> AnswerPieces(const Reply& reply, const Faults& faults) {
  const uint32_t code = faults.answerCode != 0 ? faults.answerCode : reply.code;
  std::vector<uint8_t> payload = reply.payload;
  // An ordinary reply code minus one is the request code the list holds. The test uses reply.code,
  // so a replaced answer code does not hide the match. Only the answer changes; whatever the
  // request did to the device stands.
  const auto& failing = faults.failStatusCodes;
  if (!payload.empty() &&
      std::find(failing.begin(), failing.end(), reply.code - 1) != failing.end()) {
    payload[0] = 1;
  }
  // Only shortens: a payload already at or below the limit is left as it is, and 0 empties it.
  if (faults.shortPayload >= 0 && payload.size() > static_cast<size_t>(faults.shortPayload)) {
    payload.resize(static_cast<size_t>(faults.shortPayload));
  }
  std::vector<uint8_t> frame = EncodeFrame(code, payload);
  if (frame.empty()) return {};
  // Adding one always gives a different byte, even when 255 wraps to 0, so the checksum is certain
  // to be wrong.
  if (faults.badHeaderChecksum) frame[5] = static_cast<uint8_t>(frame[5] + 1);
  if (faults.badDataChecksum) frame.back() = static_cast<uint8_t>(frame.back() + 1);

  std::vector<std::vector<uint8_t>> pieces;
  // Both faults can apply together, so foreignFrameFirst with a flood of 5 sends six frames ahead
  // of the answer. The clamp turns negative counts into none and bounds the memory used.
  const int foreign =
      (faults.foreignFrameFirst ? 1 : 0) + std::clamp(faults.floodForeignFrames, 0, 10000);
  for (int i = 0; i < foreign; ++i)
    pieces.push_back(EncodeFrame(ForeignCode(i, code), {kStatusOk}));
  if (faults.splitAnswer) {
    // Rounds down, so a frame of 21 bytes goes out as 10 and then 11.
    const auto middle = frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2);
    pieces.emplace_back(frame.begin(), middle);
    pieces.emplace_back(middle, frame.end());
  } else {
    pieces.push_back(std::move(frame));
  }
  return pieces;
}

// Builds the answer to a discovery query from a copy of the record, so the faults never reach the
// device's state.
std::vector<uint8_t> DiscoveryReply(const DeviceState& state, const Faults& faults) {
  DeviceInfo record = state.record;
  if (faults.discoveryKind >= 0) record.deviceKind = static_cast<uint8_t>(faults.discoveryKind);
  std::vector<uint8_t> data(kDeviceInfoSize);
  DeviceInfoToReply(record, data.data());
  // Cut before encoding, so the frame is well formed but its record is four bytes too short.
  if (faults.discoveryShortRecord) data.resize(kDeviceInfoSize - 4);
  std::vector<uint8_t> datagram = EncodeFrame(kCodeQueryReply, data);
  if (faults.discoveryTwoReplies) {
    // A second, different entry behind the first, as a confused device might
    // send it.
    DeviceInfo other = record;
    // XOR with a nonzero value always changes the byte, so the two entries cannot be equal.
    other.tail[0] ^= 0x5A;
    ++other.wordB;
    std::vector<uint8_t> second(kDeviceInfoSize);
    DeviceInfoToReply(other, second.data());
    std::vector<uint8_t> frame = EncodeFrame(kCodeQueryReply, second);
    // Both frames go into one datagram, so a receiver has to look beyond the first frame to find
    // the second.
    datagram.insert(datagram.end(), frame.begin(), frame.end());
  }
  return datagram;
}

}  // namespace zentrel::sim
