/*
 * Asks addresses what kind of device they hold and words a mismatch with the kind wanted. The
 * single-address form goes through the list form, so both judge an answer alike.
 */
#include "devices/kind_check.h"

#include "discovery/device_probe.h"
#include "link/address_text.h"

namespace zentrel {

std::optional<DeviceKind> KindOfRecord(const DeviceInfo& record) {
  // A kind value other than these two gives no kind, rather than being taken for a receiver.
  if (record.deviceKind == kKindTransmitter) return DeviceKind::Transmitter;
  if (record.deviceKind == kKindReceiver) return DeviceKind::Receiver;
  return std::nullopt;
}

std::vector<KindFinding> FindDeviceKinds(const std::vector<Ipv4Address>& addresses) {
  const std::vector<ProbeAnswer> answers = ProbeDevices(addresses);
  std::vector<KindFinding> findings(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    findings[i].ip = addresses[i];
    const std::optional<DeviceKind> kind =
        answers[i].answered ? KindOfRecord(answers[i].info) : std::nullopt;
    // An answer of unknown kind keeps answered false, so KindProblem reports it like a silent
    // address.
    if (!kind) continue;
    findings[i].answered = true;
    findings[i].kind = *kind;
    findings[i].info = answers[i].info;
  }
  return findings;
}

KindFinding FindDeviceKind(const uint8_t deviceIp[4]) {
  Ipv4Address ip{};
  for (size_t b = 0; b < 4; ++b) ip[b] = deviceIp[b];
  return FindDeviceKinds({ip}).front();
}

// An empty string means that the device answered and is of the kind wanted.
std::string KindProblem(const KindFinding& finding, DeviceKind wanted) {
  const std::string address = FormatDottedQuad(finding.ip.data());
  if (!finding.answered) {
    return address + ": no answer to the query for its kind";
  }
  if (finding.kind == wanted) return std::string();
  return address + " is a " + KindName(finding.kind) + ", not a " + KindName(wanted);
}

}  // namespace zentrel
