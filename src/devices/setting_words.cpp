#include "devices/setting_words.h"

namespace zentrel {

const char* SettingWords(SettingId setting) {
  switch (setting) {
    case SettingId::DeviceName:
      return "device name";
    case SettingId::Dhcp:
      return "DHCP";
    case SettingId::IpSetup:
      return "IP setup";
    case SettingId::UartBaudrate:
      return "UART baud rate";
    case SettingId::FhdBitrate:
      return "FHD bitrate";
    case SettingId::HdBitrate:
      return "HD bitrate";
    case SettingId::SdBitrate:
      return "SD bitrate";
    case SettingId::StreamOutputPath:
      return "stream output path";
    case SettingId::FhdDownscale:
      return "Full HD downscale";
    case SettingId::HdDownscale:
      return "HD downscale";
    case SettingId::GroupId:
      return "group ID";
    case SettingId::MacAddress:
      return "MAC address";
    case SettingId::ScreenMode:
      return "screen mode";
    case SettingId::OsdMode:
      return "OSD information";
  }
  return "setting";
}

}  // namespace zentrel
