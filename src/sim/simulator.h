// In-process simulator of transmitters and receivers: the devices' side of
// the discovery query and of every command, with switchable faults.  Tests,
// the desktop demo, the command-line tests and the benchmarks run against it;
// the zentrel-sim executable wraps it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_types.h"
#include "discovery/device_registry.h"

namespace zentrel::sim {

// Everything a device knows about itself.
struct DeviceState {
  DeviceInfo record{};  // name, address, wordA, wordB, kind, tail
  int dhcp = 1;
  IpSetup ipSetup{};
  uint16_t groupId = 0;
  uint32_t uartBaudrate = 115200;
  uint8_t macAddress[6] = {};
  uint8_t sixteenByteBlock[16] = {};
  int lanStatus = 1;
  int hdcpMode = 0;
  // Transmitter: whether a source is locked.  A receiver shows video lock
  // only while it follows a transmitter (one whose group ID equals its own).
  int videoLockMode = 1;
  // Transmitter
  uint16_t bitrate[3] = {20000, 8000, 4000};  // Full HD, HD, SD, in Kbps
  int fhdDownscale = 0;                       // output class for a Full HD source
  int hdDownscale = 1;                        // output class for an HD source
  int streamOutputPath = 0;
  uint8_t txFirmwareVersion[32] = {};
  uint8_t encoderFirmwareVersion[32] = {};
  std::vector<uint8_t> dataBlocksAnswer;  // payload of the 260 answer; empty: a default
  // Receiver
  int screenMode = 1;
  int osdMode = 0;
  uint8_t settingByte = 0;
  uint8_t rxFirmwareVersion[32] = {};
};

// A transmitter or receiver with plausible defaults (name, MAC derived from
// the address, version texts).
DeviceState MakeTransmitter(const std::string& name, const uint8_t address[4]);
DeviceState MakeReceiver(const std::string& name, const uint8_t address[4]);

// The address `offset` places after base, counting up across octets and
// skipping last octets 0 and 255 (127.0.1.254 + 1 = 127.0.2.1).
void AddressAt(const uint8_t base[4], int offset, uint8_t address[4]);
// Transmitters "TX-01"... first, then receivers "RX-01"..., at consecutive
// addresses from base.
std::vector<DeviceState> MakeDeviceSet(int transmitters, int receivers, const uint8_t base[4]);
// The demo's devices (the desktop program's and the server's): transmitters
// "Demo Tx 01"... at 127.0.1.1... in groups 1, 2, ..., receivers "Demo Rx 01"...
// at 127.0.2.1... spread over the transmitters' groups, so each shows a picture.
std::vector<DeviceState> MakeDemoSet(int transmitters, int receivers);

// The version text a device reports once it has installed an image of the
// given firmware type (0 receiver, 1 transmitter, 2 encoder): derived from
// the image's bytes, so that two different images give different texts.
void FirmwareVersionAfterInstall(uint8_t firmwareType, const std::vector<uint8_t>& image,
                                 uint8_t version[32]);

// Faults of one device, switchable at run time.  A command fault applies to
// requests that arrive after it is set; requests are recorded (Requests)
// whether or not they are answered.
struct Faults {
  bool silent = false;         // never answers commands or queries
  int dropRequests = 0;        // leaves the next N command requests unanswered (counts down)
  int delayMs = 0;             // waits before answering (other devices are not held up)
  bool splitAnswer = false;    // answer in two pieces, each on its own connection
                               // (the host drops a frame cut by its connection's end)
  bool splitSegments = false;  // answer on one connection in two sends, header first,
                               // kSegmentPauseMs apart (small embedded TCP stacks do)
  bool badHeaderChecksum = false;
  bool badDataChecksum = false;
  uint32_t answerCode = 0;            // 0: the right code; else e.g. 0xFFFE or 0xFFFF
  std::vector<uint32_t> refuseCodes;  // requests of these codes are answered 0xFFFE (refused)
  // Answers to requests of these codes carry a status byte of 1: the device
  // reports a failure (only the reads that judge that byte notice).
  std::vector<uint32_t> failStatusCodes;
  bool foreignFrameFirst = false;  // a frame of another code before the right answer
  int floodForeignFrames = 0;      // this many frames of other codes before the answer,
                                   // each on its own connection; stops when the host stops reading
  bool answerFromOtherAddress = false;  // answers from otherAddress instead of its own
  uint8_t otherAddress[4] = {127, 0, 0, 99};
  int shortPayload = -1;  // >= 0: the answer payload cut to this many bytes
  // Discovery
  int discoveryKind = -1;             // >= 0: the reply carries this deviceKind
  bool discoveryShortRecord = false;  // reply with fewer than 44 data bytes
  bool discoveryTwoReplies = false;   // two reply frames in one datagram
  // Firmware upload
  int refuseChunk = -1;            // index of the chunk to refuse (0-based, per upload)
  int refuseCode = 242;            // verdict sent for it
  bool allocationFailure = false;  // refuses the first chunk with 255
  int failInstall = 0;             // non-zero: installation ends with status 3
  int statusForever = 0;           // non-zero: status replies stay 1 for ever
  // A device that restarts in the middle of an upgrade: once it has answered
  // the chunk of this index (0-based, per upload), or its status query of
  // this number (1 the first, counted over the device's life), it closes its
  // command port for portClosedMs, so that connections are refused as while
  // it restarts; the upload it holds is kept.  Each fires once.
  int closePortAfterChunk = -1;
  int closePortAfterStatusQuery = 0;
  int portClosedMs = 0;
};

inline constexpr int kSegmentPauseMs = 50;

// Ports of 0 ask for free ones; Config() gives the ports bound once Start
// has succeeded.
struct SimConfig {
  uint16_t tcpPort = 9001;  // each device listens on its own address, this port
  uint16_t udpPort = 9002;  // discovery listener, bound to any address
  int rebootMs = 3000;      // silent time after a reboot or factory reset
  int installMs = 2000;     // time spent installing after the last chunk
  bool verbose = false;     // a line per request on standard error
};

// One request a device received, for tests.
struct ReceivedRequest {
  uint32_t code;
  std::vector<uint8_t> payload;
};

struct ReceivedChunk {
  uint8_t type;
  uint32_t size;
  uint32_t position;
  uint32_t length;
};

class Simulator {
 public:
  explicit Simulator(const SimConfig& config);
  ~Simulator();  // stops it
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Devices are added before Start (-1 once running).  Returns the device's
  // index.  A factory reset restores the state given here.
  int AddDevice(const DeviceState& device);
  // Binds every device's address and the discovery port; false (with a
  // message in error) when a socket cannot be had.
  bool Start(std::string* error = nullptr);
  // Ends the simulator's threads (within a few seconds even while an answer
  // is on its way) and closes its sockets.  Start may be called again.
  void Stop();
  bool Running() const;

  int DeviceCount() const;
  DeviceState State(int index) const;
  // Runs change on the live state under the simulator's lock.  A changed
  // record.deviceIp moves the device's listener there.
  void ModifyState(int index, const std::function<void(DeviceState&)>& change);
  void SetFaults(int index, const Faults& faults);
  Faults GetFaults(int index) const;

  // Counters and records.
  int QueriesSeen() const;  // discovery queries received (each counted once)
  // The latest requests (up to a few thousand), oldest first.
  std::vector<ReceivedRequest> Requests(int index) const;
  void ClearRequests(int index);
  std::vector<uint8_t> ReceivedImage(int index) const;  // bytes taken in the last upload
  std::vector<ReceivedChunk> ReceivedChunks(
      int index) const;  // every chunk of it, refused ones too
  int StatusQueries(int index) const;

  const SimConfig& Config() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "a.b.c.d" with each part 0 to 255; false for anything else.
bool ParseAddress(const std::string& text, uint8_t address[4]);

// Parses the JSON device file of zentrel-sim; false with a message on error.
bool LoadDeviceFile(const std::string& path, std::vector<DeviceState>* devices, std::string* error);

}  // namespace zentrel::sim
