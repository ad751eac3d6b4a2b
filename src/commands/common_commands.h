// Operations that transmitters and receivers share.  Each exists twice: the
// Rx form runs RxCommandExchange, the Tx form TxCommandExchange; both are one
// implementation bound to the family's exchange.
//
// Every operation takes the device's 4-byte address (first octet first) and
// returns 0 or a negative result: those of the exchange, kResultStatusFailed
// from GetIpSetup for an answer whose status byte is not 0, and
// kResultShortAnswer from a read whose answer payload is shorter than what it
// reads (2 bytes for the one-byte reads, 3 GetGroupId, 5 GetUartBaudrate,
// 13 GetIpSetup, 7 GetMacAddress, 32 GetDeviceName).  A read stores its output
// only on 0.  Writes and actions succeed on any answer with the right code,
// whatever its payload.
#pragma once

#include <cstdint>

#include "commands/command_types.h"

namespace zentrel {

inline constexpr uint32_t kCodeSetDhcp = 1;
inline constexpr uint32_t kCodeSetIpSetup = 3;
inline constexpr uint32_t kCodeSetGroupId = 5;
inline constexpr uint32_t kCodeSetUartBaudrate = 7;
inline constexpr uint32_t kCodeSetMacAddress = 9;
inline constexpr uint32_t kCodeSetSixteenByteBlock = 11;
inline constexpr uint32_t kCodeGetLanStatus = 13;
inline constexpr uint32_t kCodeGetVideoHdcpMode = 15;
inline constexpr uint32_t kCodeGetVideoLockMode = 17;
inline constexpr uint32_t kCodeGetGroupId = 19;
inline constexpr uint32_t kCodeGetDhcp = 21;
inline constexpr uint32_t kCodeGetUartBaudrate = 23;
inline constexpr uint32_t kCodeGetIpSetup = 25;
inline constexpr uint32_t kCodeGetMacAddress = 27;
inline constexpr uint32_t kCodeSetDeviceName = 29;
inline constexpr uint32_t kCodeGetDeviceName = 31;
inline constexpr uint32_t kCodeFactoryReset = 35;
inline constexpr uint32_t kCodeFirmwareChunk = 37;
inline constexpr uint32_t kCodeUpgradeStatus = 39;
inline constexpr uint32_t kCodeReboot = 240;

#define ZENTREL_COMMON_PAIR(Name, ...)                              \
  int Rx##Name(const uint8_t* deviceIp __VA_OPT__(, ) __VA_ARGS__); \
  int Tx##Name(const uint8_t* deviceIp __VA_OPT__(, ) __VA_ARGS__);

ZENTREL_COMMON_PAIR(SetDhcp, int on)
ZENTREL_COMMON_PAIR(SetIpSetup, const IpSetup* ipSetup)
ZENTREL_COMMON_PAIR(SetGroupId, uint16_t groupId)
ZENTREL_COMMON_PAIR(SetUartBaudrate, uint32_t baudrate)
ZENTREL_COMMON_PAIR(SetMacAddress, const uint8_t* macAddress /* 6 bytes */)
ZENTREL_COMMON_PAIR(SetSixteenByteBlock, const uint8_t* block /* 16 bytes */)
ZENTREL_COMMON_PAIR(GetLanStatus, int* lanStatus)
ZENTREL_COMMON_PAIR(GetVideoHdcpMode, int* hdcpMode)
ZENTREL_COMMON_PAIR(GetVideoLockMode, int* lockMode)
ZENTREL_COMMON_PAIR(GetGroupId, uint16_t* groupId)
ZENTREL_COMMON_PAIR(GetDhcp, int* dhcp)
ZENTREL_COMMON_PAIR(GetUartBaudrate, int* baudrate)
ZENTREL_COMMON_PAIR(GetIpSetup, IpSetup* ipSetup)
ZENTREL_COMMON_PAIR(GetMacAddress, uint8_t* macAddress /* 6 bytes */)
ZENTREL_COMMON_PAIR(SetDeviceName, const uint8_t* deviceName /* 32 bytes */)
ZENTREL_COMMON_PAIR(GetDeviceName, uint8_t* deviceName /* 32 bytes */)
ZENTREL_COMMON_PAIR(FactoryReset)
ZENTREL_COMMON_PAIR(Reboot)

#undef ZENTREL_COMMON_PAIR

}  // namespace zentrel
