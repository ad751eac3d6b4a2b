/*
 * Turns a checked setting plan into an ordered list of writes and sends them to one device, one
 * after another. ApplySettingPlan first completes the IP record, asking the device for the parts
 * the plan leaves out, then lets the builder for the device kind queue a step for each setting
 * present. Sending starts only once the whole list exists. The first negative result ends the run,
 * and steps already sent are not undone.
 */
#include "cli/settings_writer.h"

#include <cstring>
#include <vector>

#include "cli/readout_format.h"
#include "cli/value_text.h"
#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "commands/tx_commands.h"

namespace zentrel::cli {

namespace {

// The description is reported after a successful send, the operation name after a failed one. Each
// send callable owns copies of its values but holds the device address only as a pointer, so a
// step must not outlive the address array.
struct WriteStep {
  std::string description;
  std::string operation;
  std::function<int()> send;
};

// All three parts are shown because they are sent as one record: a plan with only a gateway still
// reports the address and netmask read from the device.
std::string IpSetupDescription(const IpSetup& setup) {
  return "ip=" + FormatAddress(setup.address) + " netmask=" + FormatAddress(setup.netmask) +
         " gateway=" + FormatAddress(setup.gateway);
}

// The transmitter page's Update order.
std::vector<WriteStep> TransmitterSteps(const uint8_t* ip, const SettingPlan& p,
                                        const IpSetup& ipSetup) {
  // Steps are sent in the order they are pushed, so moving a block changes what the device
  // receives first. An absent field adds nothing, and an empty plan gives an empty list.
  std::vector<WriteStep> steps;
  if (p.dhcp) {
    steps.push_back({std::string("dhcp=") + DhcpWord(*p.dhcp), "TxSetDhcp",
                     [ip, v = *p.dhcp] { return TxSetDhcp(ip, v); }});
  }
  if (p.outputPath) {
    steps.push_back({"output-path=" + std::to_string(*p.outputPath), "TxSetStreamOutputPath",
                     [ip, v = *p.outputPath] { return TxSetStreamOutputPath(ip, v); }});
  }
  if (p.baud) {
    steps.push_back({"baud=" + std::to_string(*p.baud), "TxSetUartBaudrate",
                     [ip, v = *p.baud] { return TxSetUartBaudrate(ip, v); }});
  }
  if (p.group) {
    steps.push_back({"group=" + std::to_string(*p.group), "TxSetGroupId",
                     [ip, v = *p.group] { return TxSetGroupId(ip, v); }});
  }
  if (p.fhdDownscale) {
    steps.push_back({std::string("fhd-downscale=") + FullHdDownscaleWord(*p.fhdDownscale),
                     "TxSetDownscale", [ip, v = *p.fhdDownscale] {
                       // Both downscale settings share one operation; its second argument is the
                       // source class, 0 for Full HD. With fhd-downscale at output class 2 the
                       // call carries 0, 2.
                       return TxSetDownscale(ip, 0, static_cast<uint8_t>(v));
                     }});
  }
  if (p.hdDownscale) {
    steps.push_back({std::string("hd-downscale=") + HdDownscaleWord(*p.hdDownscale),
                     "TxSetDownscale", [ip, v = *p.hdDownscale] {
                       return TxSetDownscale(ip, 1, static_cast<uint8_t>(v));
                     }});
  }
  // The index links three things: the plan's bitrate slot, the key shown and the class sent. A
  // value of 4000 in slot 1 gives "hd-bitrate=4000" and a call with 1, 4000.
  static const char* const kBitrateKeys[3] = {"fhd-bitrate", "hd-bitrate", "sd-bitrate"};
  for (uint8_t resolutionClass = 0; resolutionClass < 3; ++resolutionClass) {
    if (!p.bitrate[resolutionClass]) continue;
    const uint16_t kbps = *p.bitrate[resolutionClass];
    steps.push_back({std::string(kBitrateKeys[resolutionClass]) + "=" + std::to_string(kbps),
                     "TxSetVideoBitrate", [ip, resolutionClass, kbps] {
                       return TxSetVideoBitrate(ip, resolutionClass, kbps);
                     }});
  }
  if (p.AnyIpSetupPart()) {
    // The callable keeps its own copy of the record and passes that copy's address, which stays
    // valid for the whole call.
    steps.push_back({IpSetupDescription(ipSetup), "TxSetIpSetup",
                     [ip, ipSetup] { return TxSetIpSetup(ip, &ipSetup); }});
  }
  if (p.mac) {
    steps.push_back({"mac=" + FormatMacAddress(p.mac->data()), "TxSetMacAddress",
                     [ip, v = *p.mac] { return TxSetMacAddress(ip, v.data()); }});
  }
  if (p.name) {
    steps.push_back({"name=" + FixedFieldText(p.name->data()), "TxSetDeviceName",
                     [ip, v = *p.name] { return TxSetDeviceName(ip, v.data()); }});
  }
  return steps;
}

// The receiver page's Update order.
std::vector<WriteStep> ReceiverSteps(const uint8_t* ip, const SettingPlan& p,
                                     const IpSetup& ipSetup) {
  std::vector<WriteStep> steps;
  if (p.dhcp) {
    steps.push_back({std::string("dhcp=") + DhcpWord(*p.dhcp), "RxSetDhcp",
                     [ip, v = *p.dhcp] { return RxSetDhcp(ip, v); }});
  }
  if (p.screen) {
    steps.push_back({std::string("screen=") + ScreenWord(*p.screen), "RxSetScreenMode",
                     [ip, v = *p.screen] { return RxSetScreenMode(ip, v); }});
  }
  if (p.baud) {
    steps.push_back({"baud=" + std::to_string(*p.baud), "RxSetUartBaudrate",
                     [ip, v = *p.baud] { return RxSetUartBaudrate(ip, v); }});
  }
  if (p.group) {
    steps.push_back({"group=" + std::to_string(*p.group), "RxSetGroupId",
                     [ip, v = *p.group] { return RxSetGroupId(ip, v); }});
  }
  if (p.AnyIpSetupPart()) {
    steps.push_back({IpSetupDescription(ipSetup), "RxSetIpSetup",
                     [ip, ipSetup] { return RxSetIpSetup(ip, &ipSetup); }});
  }
  if (p.mac) {
    steps.push_back({"mac=" + FormatMacAddress(p.mac->data()), "RxSetMacAddress",
                     [ip, v = *p.mac] { return RxSetMacAddress(ip, v.data()); }});
  }
  if (p.name) {
    steps.push_back({"name=" + FixedFieldText(p.name->data()), "RxSetDeviceName",
                     [ip, v = *p.name] { return RxSetDeviceName(ip, v.data()); }});
  }
  // Unlike the transmitter's list, this one does not end with the name.
  if (p.osd) {
    steps.push_back({std::string("osd=") + OsdWord(*p.osd), "RxSetOsdMode",
                     [ip, v = *p.osd] { return RxSetOsdMode(ip, v); }});
  }
  return steps;
}

}  // namespace

WriteOutcome ApplySettingPlan(DeviceKind kind, const uint8_t deviceIp[4], const SettingPlan& plan,
                              const std::function<void(const std::string&)>& written) {
  const bool tx = kind == DeviceKind::Transmitter;
  IpSetup ipSetup{};
  if (plan.AnyIpSetupPart()) {
    // The three travel as one record, so a part not given must be the
    // device's own, not zero.
    if (!plan.ip || !plan.netmask || !plan.gateway) {
      // This read comes before any write, so a failure here returns with the device's settings
      // unchanged. It is skipped when all three parts are given, since they then overwrite the
      // whole zeroed record.
      const int result = tx ? TxGetIpSetup(deviceIp, &ipSetup) : RxGetIpSetup(deviceIp, &ipSetup);
      if (result < 0) return {false, tx ? "TxGetIpSetup" : "RxGetIpSetup", result};
    }
    // The given parts must be laid over the record after the read, which fills all of it and would
    // otherwise replace them.
    if (plan.ip) std::memcpy(ipSetup.address, plan.ip->data(), 4);
    if (plan.netmask) std::memcpy(ipSetup.netmask, plan.netmask->data(), 4);
    if (plan.gateway) std::memcpy(ipSetup.gateway, plan.gateway->data(), 4);
  }
  const std::vector<WriteStep> steps =
      tx ? TransmitterSteps(deviceIp, plan, ipSetup) : ReceiverSteps(deviceIp, plan, ipSetup);
  for (const WriteStep& step : steps) {
    // If the third of five steps fails, the first two have been written and reported, and the last
    // two are never sent.
    const int result = step.send();
    if (result < 0) return {false, step.operation, result};
    // The callback is optional; calling an empty std::function would throw.
    if (written) written(step.description);
  }
  return {};
}

}  // namespace zentrel::cli
