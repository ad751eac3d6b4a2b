/*
 * Reads a device's settings and status one command at a time into records of optional fields,
 * where an empty field means that its value was not obtained. ReadInto and ReadBytesInto run a
 * single read and record its failure by operation name. ReadSettings tries every read and collects
 * all failures, whereas ReadStatus stops at the first one. Nothing is printed here; the caller
 * judges the result from the fields and failures.
 */
#include "cli/device_readout.h"

#include <cstring>
#include <string>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"

namespace zentrel::cli {

namespace {

// Runs one read into a local and moves it into the field only on success.
template <typename Value, typename Read>
void ReadInto(std::optional<Value>* field, const std::string& operation, Read read,
              std::vector<FailedRead>* failures) {
  // A negative result is a failure; zero and above count as success. After a failure the field
  // keeps what it held, which is empty in a new record, even if the read had already written part
  // of the local.
  Value value{};
  const int result = read(&value);
  if (result < 0) {
    failures->push_back({operation, result});
  } else {
    *field = value;
  }
}

// Adapts commands that write to a bare byte pointer. No length is passed along, so N, taken from
// the field's type, must be at least the number of bytes the command writes.
template <size_t N, typename Read>
void ReadBytesInto(std::optional<std::array<uint8_t, N>>* field, const std::string& operation, Read read,
                   std::vector<FailedRead>* failures) {
  ReadInto<std::array<uint8_t, N>>(
      field, operation, [&](std::array<uint8_t, N>* bytes) { return read(bytes->data()); },
      failures);
}

// The reads do not depend on each other, and a failed one does not stop those after it.
void ReadTransmitter(const uint8_t* ip, SettingsReadout* out) {
  auto* failed = &out->failures;
  ReadBytesInto(&out->name, "TxGetDeviceName", [&](uint8_t* b) { return TxGetDeviceName(ip, b); },
                failed);
  ReadInto(&out->dhcp, "TxGetDhcp", [&](int* v) { return TxGetDhcp(ip, v); }, failed);
  ReadInto(&out->ipSetup, "TxGetIpSetup", [&](IpSetup* v) { return TxGetIpSetup(ip, v); }, failed);
  ReadInto(&out->group, "TxGetGroupId", [&](uint16_t* v) { return TxGetGroupId(ip, v); }, failed);
  ReadInto(&out->baud, "TxGetUartBaudrate", [&](int* v) { return TxGetUartBaudrate(ip, v); },
           failed);
  // Classes 0, 1 and 2 each take their own command and their own slot in bitrate. The class is
  // part of the recorded name, e.g. "TxGetVideoBitrate class 2", so that a failure shows which one
  // is missing.
  for (uint8_t resolutionClass = 0; resolutionClass < 3; ++resolutionClass) {
    ReadInto(&out->bitrate[resolutionClass],
             "TxGetVideoBitrate class " + std::to_string(resolutionClass),
             [&](uint16_t* v) { return TxGetVideoBitrate(ip, resolutionClass, v); }, failed);
  }
  ReadInto(&out->outputPath, "TxGetStreamOutputPath",
           [&](int* v) { return TxGetStreamOutputPath(ip, v); }, failed);
  {
    // One command returns two values, which ReadInto cannot store. Both fields are set or neither
    // is, with one failure recorded.
    int fullHd = 0;
    int hd = 0;
    const int result = TxGetDownscale(ip, &fullHd, &hd);
    if (result < 0) {
      failed->push_back({"TxGetDownscale", result});
    } else {
      out->fhdDownscale = fullHd;
      out->hdDownscale = hd;
    }
  }
  ReadBytesInto(&out->mac, "TxGetMacAddress", [&](uint8_t* b) { return TxGetMacAddress(ip, b); },
                failed);
  {
    // One answer holds two versions: bytes 0 to 31 are the transmitter's, bytes 32 to 63 the
    // encoder's. Each half is copied at its full 32 bytes without adding a terminator, so readers
    // of the fields must limit themselves to that length.
    uint8_t versions[64] = {};
    const int result = TxGetFirmwareVersions(ip, versions);
    if (result < 0) {
      failed->push_back({"TxGetFirmwareVersions", result});
    } else {
      std::array<uint8_t, 32> tx;
      std::array<uint8_t, 32> encoder;
      std::memcpy(tx.data(), versions, 32);
      std::memcpy(encoder.data(), versions + 32, 32);
      out->txVersion = tx;
      out->encoderVersion = encoder;
    }
  }
}

void ReadReceiver(const uint8_t* ip, SettingsReadout* out) {
  auto* failed = &out->failures;
  ReadInto(&out->dhcp, "RxGetDhcp", [&](int* v) { return RxGetDhcp(ip, v); }, failed);
  ReadInto(&out->ipSetup, "RxGetIpSetup", [&](IpSetup* v) { return RxGetIpSetup(ip, v); }, failed);
  ReadInto(&out->group, "RxGetGroupId", [&](uint16_t* v) { return RxGetGroupId(ip, v); }, failed);
  ReadInto(&out->baud, "RxGetUartBaudrate", [&](int* v) { return RxGetUartBaudrate(ip, v); },
           failed);
  ReadInto(&out->screen, "RxGetScreenMode", [&](int* v) { return RxGetScreenMode(ip, v); },
           failed);
  ReadBytesInto(&out->mac, "RxGetMacAddress", [&](uint8_t* b) { return RxGetMacAddress(ip, b); },
                failed);
  ReadBytesInto(&out->name, "RxGetDeviceName", [&](uint8_t* b) { return RxGetDeviceName(ip, b); },
                failed);
  // Kept apart from the txIp of StatusReadout, which ReadStatus fills with the same command.
  ReadBytesInto(&out->settingsTxIp, "RxGetTxIp", [&](uint8_t* b) { return RxGetTxIp(ip, b); },
                failed);
  ReadInto(&out->osd, "RxGetOsdMode", [&](int* v) { return RxGetOsdMode(ip, v); }, failed);
  ReadBytesInto(&out->rxVersion, "RxGetFirmwareVersion",
                [&](uint8_t* b) { return RxGetFirmwareVersion(ip, b); }, failed);
}

}  // namespace

// Any kind other than Transmitter is read as a receiver. The kind is stored because fields of the
// other kind stay empty without having failed.
SettingsReadout ReadSettings(DeviceKind kind, const uint8_t deviceIp[4]) {
  SettingsReadout readout;
  readout.kind = kind;
  if (kind == DeviceKind::Transmitter) {
    ReadTransmitter(deviceIp, &readout);
  } else {
    ReadReceiver(deviceIp, &readout);
  }
  return readout;
}

// Reads LAN, video lock, HDCP and, for a receiver, the transmitter's address, in that order. If
// the video lock read fails, lan is set, the later fields stay empty and failure names the video
// lock command.
StatusReadout ReadStatus(DeviceKind kind, const uint8_t deviceIp[4]) {
  StatusReadout status;
  status.kind = kind;
  const bool tx = kind == DeviceKind::Transmitter;
  std::vector<FailedRead> failed;
  // More than a test: it also copies the first failure into status, so it has to run after every
  // read, including the last.
  auto stopped = [&] {
    if (failed.empty()) return false;
    status.failure = failed.front();
    return true;
  };
  ReadInto(&status.lan, tx ? "TxGetLanStatus" : "RxGetLanStatus",
           [&](int* v) { return tx ? TxGetLanStatus(deviceIp, v) : RxGetLanStatus(deviceIp, v); },
           &failed);
  if (stopped()) return status;
  ReadInto(&status.videoLock, tx ? "TxGetVideoLockMode" : "RxGetVideoLockMode",
           [&](int* v) {
             return tx ? TxGetVideoLockMode(deviceIp, v) : RxGetVideoLockMode(deviceIp, v);
           },
           &failed);
  if (stopped()) return status;
  ReadInto(&status.hdcp, tx ? "TxGetVideoHdcpMode" : "RxGetVideoHdcpMode",
           [&](int* v) {
             return tx ? TxGetVideoHdcpMode(deviceIp, v) : RxGetVideoHdcpMode(deviceIp, v);
           },
           &failed);
  // stopped() must stand first. With tx in front, the short circuit would skip it for a
  // transmitter and a failed HDCP read would go unrecorded.
  if (stopped() || tx) return status;
  ReadBytesInto(&status.txIp, "RxGetTxIp", [&](uint8_t* b) { return RxGetTxIp(deviceIp, b); },
                &failed);
  // Called only to record a failure of the address read; its result does not matter because no
  // read follows.
  stopped();
  return status;
}

}  // namespace zentrel::cli
