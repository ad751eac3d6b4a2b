// Everything `get` and `status` read from one device.  A value that could not
// be read stays empty, so that it is shown as failed and never as zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_kind.h"
#include "commands/command_types.h"

namespace zentrel::cli {

using Address = std::array<uint8_t, 4>;

struct FailedRead {
  std::string operation;  // e.g. "TxGetDeviceName"
  int result;
};

struct SettingsReadout {
  DeviceKind kind = DeviceKind::Transmitter;
  std::optional<std::array<uint8_t, 32>> name;
  std::optional<int> dhcp;
  std::optional<IpSetup> ipSetup;
  std::optional<uint16_t> group;
  std::optional<int> baud;
  std::optional<std::array<uint8_t, 6>> mac;
  // Transmitter
  std::optional<uint16_t> bitrate[3];
  std::optional<int> outputPath;
  std::optional<int> fhdDownscale;
  std::optional<int> hdDownscale;
  std::optional<std::array<uint8_t, 32>> txVersion;
  std::optional<std::array<uint8_t, 32>> encoderVersion;
  // Receiver
  std::optional<Address> settingsTxIp;  // read with the settings, shown from the status
  std::optional<int> screen;
  std::optional<int> osd;
  std::optional<std::array<uint8_t, 32>> rxVersion;

  std::vector<FailedRead> failures;
};

struct StatusReadout {
  DeviceKind kind = DeviceKind::Transmitter;
  std::optional<int> lan;
  std::optional<int> videoLock;
  std::optional<int> hdcp;
  std::optional<Address> txIp;  // receiver only
  // The read that ended the cycle, if one failed; the reads after it were
  // not made.
  std::optional<FailedRead> failure;
};

// The setup page's reads, in its order; every read is made even when an
// earlier one failed.
SettingsReadout ReadSettings(DeviceKind kind, const uint8_t deviceIp[4]);

// One cycle of the status monitor: LAN, video lock, HDCP and, for a
// receiver, the feeding transmitter; it stops at the first failure.
StatusReadout ReadStatus(DeviceKind kind, const uint8_t deviceIp[4]);

}  // namespace zentrel::cli
