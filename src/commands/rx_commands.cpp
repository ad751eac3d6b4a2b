/*
 * Binds each receiver-only operation to kRxFamily and leaves the exchange itself to the shared
 * helpers. Writes pack their argument into one byte for TransactWrite. Reads name the payload
 * offset of their value, 1 where another byte precedes it and 0 where it comes first, and pass the
 * helper's result on unchanged.
 */
#include "commands/rx_commands.h"

#include "commands/command_family.h"

namespace zentrel {

using commands::kRxFamily;

int RxSetScreenMode(const uint8_t* deviceIp, int on) {
  // Exactly 1 is sent as 1; any other argument, 2 or -1 included, goes out as 0.
  const uint8_t value = on == 1 ? 1 : 0;
  return commands::TransactWrite(kRxFamily, deviceIp, kCodeRxSetScreenMode, &value, 1);
}

int RxGetSettingByte(const uint8_t* deviceIp, int* value) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeRxGetSettingByte, 1, value);
}

int RxGetScreenMode(const uint8_t* deviceIp, int* screenMode) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeRxGetScreenMode, 1, screenMode);
}

// The address answer carries no status byte.
int RxGetTxIp(const uint8_t* deviceIp, uint8_t* pTxIp) {
  return commands::ReadBytesAt(kRxFamily, deviceIp, kCodeRxGetTxIp, 0, 4, pTxIp);
}

int RxSetOsdMode(const uint8_t* deviceIp, int mode) {
  // Keeps the low eight bits, so 256 is sent as 0.
  const uint8_t value = static_cast<uint8_t>(mode & 0xFF);
  return commands::TransactWrite(kRxFamily, deviceIp, kCodeRxSetOsdMode, &value, 1);
}

// Unlike the screen mode, the OSD mode answer has no status byte.
int RxGetOsdMode(const uint8_t* deviceIp, int* mode) {
  return commands::ReadByteAt(kRxFamily, deviceIp, kCodeRxGetOsdMode, 0, mode);
}

int RxGetFirmwareVersion(const uint8_t* deviceIp, uint8_t* version) {
  return commands::ReadBytesAt(kRxFamily, deviceIp, kCodeRxGetFirmwareVersion, 0, kTextFieldBytes,
                               version);
}

}  // namespace zentrel
