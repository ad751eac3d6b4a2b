// The state a simulated device starts with when nothing else is given.
#include <cstdio>
#include <cstring>

#include "sim/simulator.h"

namespace zentrel::sim {

namespace {

// Record words: a model number, and the build of the firmware the device
// shipped with (the registry sorts by it after the name).
constexpr uint16_t kTransmitterModel = 0x1001;
constexpr uint16_t kReceiverModel = 0x2001;
constexpr uint16_t kShippedBuild = 0x0241;

// Zero padding comes first so a shorter text leaves no stale bytes behind it. A text of exactly 32
// bytes fills the field with no terminating zero, and a longer one is cut at 32, so readers must
// not treat the field as a C string.
void SetText(uint8_t (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field);
}

DeviceState MakeDevice(const std::string& name, const uint8_t address[4], uint8_t kind) {
  DeviceState s;
  SetText(s.record.deviceName, name);
  std::memcpy(s.record.deviceIp, address, 4);
  s.record.wordA = kind == kKindTransmitter ? kTransmitterModel : kReceiverModel;
  s.record.wordB = kShippedBuild;
  s.record.deviceKind = kind;
  // The address is held twice: in the record and in the IP setup. They start equal, but a later
  // setup change alters only this copy until a reboot.
  std::memcpy(s.ipSetup.address, address, 4);
  const uint8_t netmask[4] = {255, 255, 255, 0};
  std::memcpy(s.ipSetup.netmask, netmask, 4);
  std::memcpy(s.ipSetup.gateway, address, 3);
  s.ipSetup.gateway[3] = 254;
  // Locally administered, kind letter, then the address: unique per device.
  s.macAddress[0] = 0x02;
  s.macAddress[1] = kind == kKindTransmitter ? 'T' : 'R';
  std::memcpy(s.macAddress + 2, address, 4);
  return s;
}

}  // namespace

DeviceState MakeTransmitter(const std::string& name, const uint8_t address[4]) {
  DeviceState s = MakeDevice(name, address, kKindTransmitter);
  SetText(s.txFirmwareVersion, "TX 2.4.1");
  SetText(s.encoderFirmwareVersion, "ENC 1.7.0");
  return s;
}

DeviceState MakeReceiver(const std::string& name, const uint8_t address[4]) {
  DeviceState s = MakeDevice(name, address, kKindReceiver);
  SetText(s.rxFirmwareVersion, "RX 2.4.1");
  return s;
}

void AddressAt(const uint8_t base[4], int offset, uint8_t address[4]) {
  uint32_t value = static_cast<uint32_t>(base[0]) << 24 | static_cast<uint32_t>(base[1]) << 16 |
                   static_cast<uint32_t>(base[2]) << 8 | base[3];
  auto skip = [&] {
    while ((value & 0xFF) == 0 || (value & 0xFF) == 255) ++value;
  };
  // Needed before counting too, so that offset 0 is already a usable address when base ends in 0
  // or 255.
  skip();
  for (int i = 0; i < offset; ++i) {
    ++value;
    skip();
  }
  for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::vector<DeviceState> MakeDeviceSet(int transmitters, int receivers, const uint8_t base[4]) {
  std::vector<DeviceState> devices;
  char name[16];
  uint8_t address[4];
  for (int i = 0; i < transmitters; ++i) {
    std::snprintf(name, sizeof name, "TX-%02d", i + 1);
    AddressAt(base, static_cast<int>(devices.size()), address);
    devices.push_back(MakeTransmitter(name, address));
  }
  for (int i = 0; i < receivers; ++i) {
    std::snprintf(name, sizeof name, "RX-%02d", i + 1);
    AddressAt(base, static_cast<int>(devices.size()), address);
    devices.push_back(MakeReceiver(name, address));
  }
  return devices;
}

std::vector<DeviceState> MakeDemoSet(int transmitters, int receivers) {
  std::vector<DeviceState> devices;
  char name[32];
  for (int i = 0; i < transmitters; ++i) {
    const uint8_t address[4] = {127, 0, 1, static_cast<uint8_t>(1 + i)};
    std::snprintf(name, sizeof name, "Demo Tx %02d", i + 1);
    devices.push_back(MakeTransmitter(name, address));
    devices.back().groupId = static_cast<uint16_t>(i + 1);
  }
  for (int i = 0; i < receivers; ++i) {
    const uint8_t address[4] = {127, 0, 2, static_cast<uint8_t>(1 + i)};
    std::snprintf(name, sizeof name, "Demo Rx %02d", i + 1);
    devices.push_back(MakeReceiver(name, address));
    // Receivers are dealt out in turn: with two transmitters their groups run 1, 2, 1, 2. The test
    // also avoids a modulo by zero; without transmitters the group keeps its default.
    if (transmitters > 0) devices.back().groupId = static_cast<uint16_t>(i % transmitters + 1);
  }
  return devices;
}

// The version is derived from the image bytes, so the same image gives the same text. An empty
// image leaves the starting hash, giving "RX build 811C9DC5" for type 0.
void FirmwareVersionAfterInstall(uint8_t firmwareType, const std::vector<uint8_t>& image,
                                 uint8_t version[32]) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (uint8_t byte : image) hash = (hash ^ byte) * 16777619u;
  const char* prefix = firmwareType == 0 ? "RX" : firmwareType == 1 ? "TX" : "ENC";
  char text[33];
  std::snprintf(text, sizeof text, "%s build %08X", prefix, static_cast<unsigned>(hash));
  // The longest text is 18 characters, so it fits and the rest of the field stays zero.
  std::memset(version, 0, 32);
  std::memcpy(version, text, std::strlen(text));
}

}  // namespace zentrel::sim
