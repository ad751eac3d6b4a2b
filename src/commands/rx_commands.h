// Receiver-only operations (codes 257 to 270 mean other things on a
// transmitter), bound to RxCommandExchange.  Results as for the common
// operations: a read stores its output only on 0, and fails with
// kResultShortAnswer, output untouched, when the answer payload is shorter
// than it reads (2 bytes for 259 and 261, 4 for 263, 1 for 267, 32 for 269).
#pragma once

#include <cstdint>

namespace zentrel {

inline constexpr uint32_t kCodeRxSetScreenMode = 257;
inline constexpr uint32_t kCodeRxGetSettingByte = 259;
inline constexpr uint32_t kCodeRxGetScreenMode = 261;
inline constexpr uint32_t kCodeRxGetTxIp = 263;
inline constexpr uint32_t kCodeRxSetOsdMode = 265;
inline constexpr uint32_t kCodeRxGetOsdMode = 267;
inline constexpr uint32_t kCodeRxGetFirmwareVersion = 269;

int RxSetScreenMode(const uint8_t* deviceIp, int on);
int RxGetSettingByte(const uint8_t* deviceIp, int* value);
int RxGetScreenMode(const uint8_t* deviceIp, int* screenMode);
int RxGetTxIp(const uint8_t* deviceIp, uint8_t* pTxIp /* 4 bytes */);
int RxSetOsdMode(const uint8_t* deviceIp, int mode);
int RxGetOsdMode(const uint8_t* deviceIp, int* mode);
int RxGetFirmwareVersion(const uint8_t* deviceIp, uint8_t* version /* 32 bytes */);

}  // namespace zentrel
