#include "devices/read_plan.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"
#include "link/command_exchange.h"

namespace zentrel {

namespace {

// Reads into a local and moves the value into the field only on success.
template <class T, class Read>
int ReadInto(Field<T>* field, Read read) {
  T value{};
  const int result = read(&value);
  if (result >= 0) field->Set(value);
  return result;
}

int TxReadBitrate(const uint8_t* ip, uint8_t resolutionClass, Field<uint16_t>* field) {
  return ReadInto(field, [&](uint16_t* v) { return TxGetVideoBitrate(ip, resolutionClass, v); });
}

// The version reads end the plans and are also made alone, after a firmware
// upgrade.
constexpr ReadStep<TxSettings> kTxVersionRead{
    "TxGetFirmwareVersions", [](const uint8_t* ip, TxSettings* s) {
      uint8_t versions[2 * kTextFieldBytes];
      const int result = TxGetFirmwareVersions(ip, versions);
      if (result >= 0) {
        TextField tx;
        TextField encoder;
        std::memcpy(tx.data(), versions, tx.size());
        std::memcpy(encoder.data(), versions + kTextFieldBytes, encoder.size());
        s->txFirmwareVersion.Set(tx);
        s->encoderFirmwareVersion.Set(encoder);
      }
      return result;
    }};

constexpr ReadStep<RxSettings> kRxVersionRead{
    "RxGetFirmwareVersion", [](const uint8_t* ip, RxSettings* s) {
      return ReadInto(&s->rxFirmwareVersion,
                      [&](TextField* v) { return RxGetFirmwareVersion(ip, v->data()); });
    }};

const ReadStep<TxSettings> kTxReads[] = {
    {"TxGetDeviceName",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->deviceName, [&](TextField* v) { return TxGetDeviceName(ip, v->data()); });
     }},
    {"TxGetDhcp",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->dhcp, [&](int* v) { return TxGetDhcp(ip, v); });
     }},
    {"TxGetIpSetup",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->ipSetup, [&](IpSetup* v) { return TxGetIpSetup(ip, v); });
     }},
    {"TxGetGroupId",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->groupId, [&](uint16_t* v) { return TxGetGroupId(ip, v); });
     }},
    {"TxGetUartBaudrate",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->uartBaudrate, [&](int* v) { return TxGetUartBaudrate(ip, v); });
     }},
    {"TxGetVideoBitrate class 0",
     [](const uint8_t* ip, TxSettings* s) { return TxReadBitrate(ip, 0, &s->fhdBitrate); }},
    {"TxGetVideoBitrate class 1",
     [](const uint8_t* ip, TxSettings* s) { return TxReadBitrate(ip, 1, &s->hdBitrate); }},
    {"TxGetVideoBitrate class 2",
     [](const uint8_t* ip, TxSettings* s) { return TxReadBitrate(ip, 2, &s->sdBitrate); }},
    {"TxGetStreamOutputPath",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->streamOutputPath, [&](int* v) { return TxGetStreamOutputPath(ip, v); });
     }},
    {"TxGetDownscale",
     [](const uint8_t* ip, TxSettings* s) {
       int fullHd = 0;
       int hd = 0;
       const int result = TxGetDownscale(ip, &fullHd, &hd);
       if (result >= 0) {
         s->fhdDownscale.Set(fullHd);
         s->hdDownscale.Set(hd);
       }
       return result;
     }},
    {"TxGetMacAddress",
     [](const uint8_t* ip, TxSettings* s) {
       return ReadInto(&s->macAddress, [&](MacAddress* v) { return TxGetMacAddress(ip, v->data()); });
     }},
    kTxVersionRead,
};

const ReadStep<RxSettings> kRxReads[] = {
    {"RxGetDhcp",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->dhcp, [&](int* v) { return RxGetDhcp(ip, v); });
     }},
    {"RxGetIpSetup",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->ipSetup, [&](IpSetup* v) { return RxGetIpSetup(ip, v); });
     }},
    {"RxGetGroupId",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->groupId, [&](uint16_t* v) { return RxGetGroupId(ip, v); });
     }},
    {"RxGetUartBaudrate",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->uartBaudrate, [&](int* v) { return RxGetUartBaudrate(ip, v); });
     }},
    {"RxGetScreenMode",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->screenMode, [&](int* v) { return RxGetScreenMode(ip, v); });
     }},
    {"RxGetMacAddress",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->macAddress, [&](MacAddress* v) { return RxGetMacAddress(ip, v->data()); });
     }},
    {"RxGetDeviceName",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->deviceName, [&](TextField* v) { return RxGetDeviceName(ip, v->data()); });
     }},
    {"RxGetTxIp",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->txIp, [&](Ipv4Address* v) { return RxGetTxIp(ip, v->data()); });
     }},
    {"RxGetOsdMode",
     [](const uint8_t* ip, RxSettings* s) {
       return ReadInto(&s->osdMode, [&](int* v) { return RxGetOsdMode(ip, v); });
     }},
    kRxVersionRead,
};

template <class Settings>
ReadReport RunReads(const uint8_t* deviceIp, std::span<const ReadStep<Settings>> plan,
                    Settings* settings, ReadMode mode) {
  ForgetReads(settings);
  ReadReport report;
  for (const ReadStep<Settings>& step : plan) {
    const int result = step.read(deviceIp, settings);
    ++report.reads;
    if (result >= 0) continue;
    report.failures.push_back({step.operation, result, LastLinkCause()});
    if (mode == ReadMode::GiveUpIfFirstUnanswered && report.reads == 1 &&
        report.failures.back().NoAnswer()) {
      report.unanswered = true;
      break;
    }
  }
  return report;
}

}  // namespace

bool CommandFailure::NoAnswer() const {
  return result == kResultNoAnswer && cause != LinkCause::DeviceReported;
}

void ForgetReads(TxSettings* s) {
  for (bool* read : {&s->deviceName.read, &s->dhcp.read, &s->ipSetup.read, &s->uartBaudrate.read,
                     &s->fhdBitrate.read, &s->hdBitrate.read, &s->sdBitrate.read,
                     &s->streamOutputPath.read, &s->fhdDownscale.read, &s->hdDownscale.read,
                     &s->groupId.read, &s->macAddress.read, &s->txFirmwareVersion.read,
                     &s->encoderFirmwareVersion.read}) {
    *read = false;
  }
}

void ForgetReads(RxSettings* s) {
  for (bool* read : {&s->deviceName.read, &s->dhcp.read, &s->ipSetup.read, &s->uartBaudrate.read,
                     &s->txIp.read, &s->screenMode.read, &s->groupId.read, &s->osdMode.read,
                     &s->macAddress.read, &s->rxFirmwareVersion.read}) {
    *read = false;
  }
}

std::span<const ReadStep<TxSettings>> TxReadPlan() { return kTxReads; }
std::span<const ReadStep<RxSettings>> RxReadPlan() { return kRxReads; }

ReadReport ReadDeviceSettings(const uint8_t deviceIp[4], TxSettings* settings, ReadMode mode) {
  return RunReads(deviceIp, TxReadPlan(), settings, mode);
}

ReadReport ReadDeviceSettings(const uint8_t deviceIp[4], RxSettings* settings, ReadMode mode) {
  return RunReads(deviceIp, RxReadPlan(), settings, mode);
}

ReadReport ReadFirmwareVersions(const uint8_t deviceIp[4], TxSettings* settings) {
  return RunReads(deviceIp, std::span<const ReadStep<TxSettings>>(&kTxVersionRead, 1), settings,
                  ReadMode::EveryRead);
}

ReadReport ReadFirmwareVersions(const uint8_t deviceIp[4], RxSettings* settings) {
  return RunReads(deviceIp, std::span<const ReadStep<RxSettings>>(&kRxVersionRead, 1), settings,
                  ReadMode::EveryRead);
}

}  // namespace zentrel
