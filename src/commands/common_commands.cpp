/*
 * Encodes and decodes the commands that receivers and transmitters have in common. Each public Rx
 * and Tx pair forwards to the same helper and differs only in the family passed, which selects the
 * exchange. Writes go out through TransactWrite, numbers with the high byte first. Reads send a
 * single zero byte and check the answer's length before taking a value from it. A negative result
 * is handed back unchanged, and the caller's output is then untouched.
 */
#include "commands/common_commands.h"

#include "commands/command_family.h"

namespace zentrel {

namespace commands {
namespace {

// Only exactly 1 switches DHCP on; any other value, such as 2 or -1, is sent as 0.
int SetDhcp(const CommandFamily& family, const uint8_t* deviceIp, int on) {
  const uint8_t value = on == 1 ? 1 : 0;
  return TransactWrite(family, deviceIp, kCodeSetDhcp, &value, 1);
}

// The record consists of 12 bytes without padding, so its memory layout is the wire layout:
// address, netmask, gateway. Reordering the fields of IpSetup would change what the device
// receives.
int SetIpSetup(const CommandFamily& family, const uint8_t* deviceIp, const IpSetup* ipSetup) {
  uint8_t value[sizeof(IpSetup)];
  MemCopy(value, ipSetup, sizeof value);
  return TransactWrite(family, deviceIp, kCodeSetIpSetup, value, sizeof value);
}

int SetGroupId(const CommandFamily& family, const uint8_t* deviceIp, uint16_t groupId) {
  // Group 300 is 0x012C and goes out as 01 2C.
  const uint8_t value[2] = {static_cast<uint8_t>(groupId >> 8),
                            static_cast<uint8_t>(groupId & 0xFF)};
  return TransactWrite(family, deviceIp, kCodeSetGroupId, value, sizeof value);
}

int SetUartBaudrate(const CommandFamily& family, const uint8_t* deviceIp, uint32_t baudrate) {
  // 115200 is 0x0001C200 and goes out as 00 01 C2 00.
  const uint8_t value[4] = {
      static_cast<uint8_t>(baudrate >> 24), static_cast<uint8_t>((baudrate >> 16) & 0xFF),
      static_cast<uint8_t>((baudrate >> 8) & 0xFF), static_cast<uint8_t>(baudrate & 0xFF)};
  return TransactWrite(family, deviceIp, kCodeSetUartBaudrate, value, sizeof value);
}

// Exactly six bytes are read from the pointer, so the caller must supply that many.
int SetMacAddress(const CommandFamily& family, const uint8_t* deviceIp, const uint8_t* macAddress) {
  uint8_t value[6];
  MemCopy(value, macAddress, sizeof value);
  return TransactWrite(family, deviceIp, kCodeSetMacAddress, value, sizeof value);
}

int SetSixteenByteBlock(const CommandFamily& family, const uint8_t* deviceIp,
                        const uint8_t* block) {
  // The caller's block is passed on directly, without a local copy, and must hold 16 readable
  // bytes.
  return TransactWrite(family, deviceIp, kCodeSetSixteenByteBlock, block, 16);
}

int GetGroupId(const CommandFamily& family, const uint8_t* deviceIp, uint16_t* groupId) {
  return TransactRead(family, deviceIp, kCodeGetGroupId, [&](Answer answer) {
    // The value sits in bytes 1 and 2, so three bytes are needed. Byte 0 is skipped without being
    // judged: an answer of 00 01 2C gives group 300.
    if (!answer.Holds(3)) return kResultShortAnswer;
    *groupId = static_cast<uint16_t>(answer.BigEndian16(1));
    return kResultOk;
  });
}

int GetUartBaudrate(const CommandFamily& family, const uint8_t* deviceIp, int* baudrate) {
  return TransactRead(family, deviceIp, kCodeGetUartBaudrate, [&](Answer answer) {
    // One leading byte plus a four-byte number makes five. The number is stored as an int although
    // the matching write takes an unsigned value, so a rate above 2147483647 would not come back
    // as a positive number.
    if (!answer.Holds(5)) return kResultShortAnswer;
    *baudrate = static_cast<int>(answer.BigEndian32(1));
    return kResultOk;
  });
}

int GetIpSetup(const CommandFamily& family, const uint8_t* deviceIp, IpSetup* ipSetup) {
  return TransactRead(family, deviceIp, kCodeGetIpSetup, [&](Answer answer) {
    // The status byte is judged before the length of what would follow it.
    if (!answer.Holds(1)) return kResultShortAnswer;
    // A failure answer of a single byte therefore gives -1, not the -5 of a short answer, and
    // Transact records that the device itself reported the failure.
    if (answer.Byte(0) != 0) return kResultStatusFailed;
    // Success needs 13 bytes: the status byte and the 12 of the record. The output is written only
    // after both checks, so a failed read never leaves it half filled.
    if (!answer.Holds(1 + static_cast<int32_t>(sizeof(IpSetup)))) return kResultShortAnswer;
    MemCopy(ipSetup, answer.data + 1, sizeof(IpSetup));
    return kResultOk;
  });
}

// All 32 bytes are copied whatever they contain. The caller must pass a full, zero-padded field; a
// shorter string would be read past its end.
int SetDeviceName(const CommandFamily& family, const uint8_t* deviceIp, const uint8_t* deviceName) {
  uint8_t value[kTextFieldBytes];
  MemCopy(value, deviceName, sizeof value);
  return TransactWrite(family, deviceIp, kCodeSetDeviceName, value, sizeof value);
}

// For commands that carry no value: one zero byte is sent as the payload, and the answer's payload
// is not looked at.
int Action(const CommandFamily& family, const uint8_t* deviceIp, uint32_t code) {
  const uint8_t value = 0;
  return TransactWrite(family, deviceIp, code, &value, 1);
}

}  // namespace
}  // namespace commands

using commands::kRxFamily;
using commands::kTxFamily;

int RxSetDhcp(const uint8_t* deviceIp, int on) {
  return commands::SetDhcp(kRxFamily, deviceIp, on);
}
int TxSetDhcp(const uint8_t* deviceIp, int on) {
  return commands::SetDhcp(kTxFamily, deviceIp, on);
}

int RxSetIpSetup(const uint8_t* deviceIp, const IpSetup* ipSetup) {
  return commands::SetIpSetup(kRxFamily, deviceIp, ipSetup);
}
int TxSetIpSetup(const uint8_t* deviceIp, const IpSetup* ipSetup) {
  return commands::SetIpSetup(kTxFamily, deviceIp, ipSetup);
}

int RxSetGroupId(const uint8_t* deviceIp, uint16_t groupId) {
  return commands::SetGroupId(kRxFamily, deviceIp, groupId);
}
int TxSetGroupId(const uint8_t* deviceIp, uint16_t groupId) {
  return commands::SetGroupId(kTxFamily, deviceIp, groupId);
}

int RxSetUartBaudrate(const uint8_t* deviceIp, uint32_t baudrate) {
  return commands::SetUartBaudrate(kRxFamily, deviceIp, baudrate);
}
int TxSetUartBaudrate(const uint8_t* deviceIp, uint32_t baudrate) {
  return commands::SetUartBaudrate(kTxFamily, deviceIp, baudrate);
}

int RxSetMacAddress(const uint8_t* deviceIp, const uint8_t* macAddress) {
  return commands::SetMacAddress(kRxFamily, deviceIp, macAddress);
}
int TxSetMacAddress(const uint8_t* deviceIp, const uint8_t* macAddress) {
  return commands::SetMacAddress(kTxFamily, deviceIp, macAddress);
}

int RxSetSixteenByteBlock(const uint8_t* deviceIp, const uint8_t* block) {
  return commands::SetSixteenByteBlock(kRxFamily, deviceIp, block);
}
int TxSetSixteenByteBlock(const uint8_t* deviceIp, const uint8_t* block) {
  return commands::SetSixteenByteBlock(kTxFamily, deviceIp, block);
}

// Position 1 skips the answer's first byte unjudged, so at least two bytes are needed. The HDCP
// mode, lock mode and DHCP reads below work the same way.
int RxGetLanStatus(const uint8_t* deviceIp, int* lanStatus) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeGetLanStatus, 1, lanStatus);
}
int TxGetLanStatus(const uint8_t* deviceIp, int* lanStatus) {
  return commands::ReadByteAt(kTxFamily, deviceIp, kCodeGetLanStatus, 1, lanStatus);
}

int RxGetVideoHdcpMode(const uint8_t* deviceIp, int* hdcpMode) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeGetVideoHdcpMode, 1, hdcpMode);
}
int TxGetVideoHdcpMode(const uint8_t* deviceIp, int* hdcpMode) {
  return commands::ReadByteAt(kTxFamily, deviceIp, kCodeGetVideoHdcpMode, 1, hdcpMode);
}

int RxGetVideoLockMode(const uint8_t* deviceIp, int* lockMode) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeGetVideoLockMode, 1, lockMode);
}
int TxGetVideoLockMode(const uint8_t* deviceIp, int* lockMode) {
  return commands::ReadByteAt(kTxFamily, deviceIp, kCodeGetVideoLockMode, 1, lockMode);
}

int RxGetGroupId(const uint8_t* deviceIp, uint16_t* groupId) {
  return commands::GetGroupId(kRxFamily, deviceIp, groupId);
}
int TxGetGroupId(const uint8_t* deviceIp, uint16_t* groupId) {
  return commands::GetGroupId(kTxFamily, deviceIp, groupId);
}

int RxGetDhcp(const uint8_t* deviceIp, int* dhcp) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeGetDhcp, 1, dhcp);
}
int TxGetDhcp(const uint8_t* deviceIp, int* dhcp) {
  return commands::ReadByteAt(kTxFamily, deviceIp, kCodeGetDhcp, 1, dhcp);
}

int RxGetUartBaudrate(const uint8_t* deviceIp, int* baudrate) {
  return commands::GetUartBaudrate(kRxFamily, deviceIp, baudrate);
}
int TxGetUartBaudrate(const uint8_t* deviceIp, int* baudrate) {
  return commands::GetUartBaudrate(kTxFamily, deviceIp, baudrate);
}

int RxGetIpSetup(const uint8_t* deviceIp, IpSetup* ipSetup) {
  return commands::GetIpSetup(kRxFamily, deviceIp, ipSetup);
}
int TxGetIpSetup(const uint8_t* deviceIp, IpSetup* ipSetup) {
  return commands::GetIpSetup(kTxFamily, deviceIp, ipSetup);
}

// Copies bytes 1 to 6, so an answer under seven bytes is refused. The caller's buffer must have
// room for six.
int RxGetMacAddress(const uint8_t* deviceIp, uint8_t* macAddress) {
  return commands::ReadBytesAt(kRxFamily, deviceIp, kCodeGetMacAddress, 1, 6, macAddress);
}
int TxGetMacAddress(const uint8_t* deviceIp, uint8_t* macAddress) {
  return commands::ReadBytesAt(kTxFamily, deviceIp, kCodeGetMacAddress, 1, 6, macAddress);
}

int RxSetDeviceName(const uint8_t* deviceIp, const uint8_t* deviceName) {
  return commands::SetDeviceName(kRxFamily, deviceIp, deviceName);
}
int TxSetDeviceName(const uint8_t* deviceIp, const uint8_t* deviceName) {
  return commands::SetDeviceName(kTxFamily, deviceIp, deviceName);
}

// The name answer has no status byte in front.
int RxGetDeviceName(const uint8_t* deviceIp, uint8_t* deviceName) {
  // Reading starts at 0 and takes the whole field, so an answer of 31 bytes is refused as short.
  // The buffer must hold 32 bytes, and a full name leaves no zero at its end.
  return commands::ReadBytesAt(kRxFamily, deviceIp, kCodeGetDeviceName, 0, kTextFieldBytes,
                               deviceName);
}
int TxGetDeviceName(const uint8_t* deviceIp, uint8_t* deviceName) {
  return commands::ReadBytesAt(kTxFamily, deviceIp, kCodeGetDeviceName, 0, kTextFieldBytes,
                               deviceName);
}

// A result of 0 tells only that the exchange succeeded, not that the reset has finished. The same
// holds for the reboot calls below.
int RxFactoryReset(const uint8_t* deviceIp) {
  return commands::Action(kRxFamily, deviceIp, kCodeFactoryReset);
}
int TxFactoryReset(const uint8_t* deviceIp) {
  return commands::Action(kTxFamily, deviceIp, kCodeFactoryReset);
}

int RxReboot(const uint8_t* deviceIp) { return commands::Action(kRxFamily, deviceIp, kCodeReboot); }
int TxReboot(const uint8_t* deviceIp) { return commands::Action(kTxFamily, deviceIp, kCodeReboot); }

}  // namespace zentrel
