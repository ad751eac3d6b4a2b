// What a transmitter and a receiver hold, as plain records: the settings the
// setup pages show and Update writes, and what one status cycle finds.  Each
// field says whether it was read (or, in a wanted record, given), so that a
// value that could not be read is never taken for zero.
#pragma once

#include <array>
#include <cstdint>

#include "commands/command_types.h"
#include "link/address_text.h"

namespace zentrel {

using TextField = std::array<uint8_t, kTextFieldBytes>;  // name, version texts
using MacAddress = std::array<uint8_t, 6>;

template <class T>
struct Field {
  T value{};
  // Read: the last read of this field succeeded.  In a wanted record: the
  // value is to be written.
  bool read = false;

  void Set(const T& v) {
    value = v;
    read = true;
  }
};

// The settings a front end can write, each with its row in the table of
// settings (setting_table.h).
enum class SettingId {
  DeviceName,
  Dhcp,
  IpSetup,
  UartBaudrate,
  FhdBitrate,
  HdBitrate,
  SdBitrate,
  StreamOutputPath,
  FhdDownscale,
  HdDownscale,
  GroupId,
  MacAddress,
  ScreenMode,
  OsdMode,
};

// The settings of one transmitter, in the order of the setup page's record.
struct TxSettings {
  Field<TextField> deviceName;
  Field<int> dhcp;  // 1 on
  Field<IpSetup> ipSetup;
  Field<int> uartBaudrate;
  Field<uint16_t> fhdBitrate;   // Kbps, resolution class 0
  Field<uint16_t> hdBitrate;    // class 1
  Field<uint16_t> sdBitrate;    // class 2
  Field<int> streamOutputPath;  // 0 to 3
  Field<int> fhdDownscale;      // output class of a Full HD source: 0, 1, 2
  Field<int> hdDownscale;       // output class of an HD source: 1, 2
  Field<uint16_t> groupId;
  Field<MacAddress> macAddress;
  Field<TextField> txFirmwareVersion;       // read only
  Field<TextField> encoderFirmwareVersion;  // read only
};

// The settings of one receiver, in the order of the setup page's record.
struct RxSettings {
  Field<TextField> deviceName;
  Field<int> dhcp;
  Field<IpSetup> ipSetup;
  Field<int> uartBaudrate;
  Field<Ipv4Address> txIp;  // read only; the page shows it from the status
  Field<int> screenMode;    // 1 on, 0 off
  Field<uint16_t> groupId;
  Field<int> osdMode;  // 0 auto, 1 on, 2 off
  Field<MacAddress> macAddress;
  Field<TextField> rxFirmwareVersion;  // read only
};

// Clears every "read" mark, keeping the values (a read that then fails
// leaves the value it had, as the setup pages expect).
void ForgetReads(TxSettings* settings);
void ForgetReads(RxSettings* settings);

}  // namespace zentrel
