/*
 * Builds the error replies that device changes share, with small helpers that prepare a device for
 * reading and stamp the time. FailureReply takes its status from FailureStatus and its text from
 * the same CommandFailure, so the number and the words agree on one cause. None of these calls
 * talks to a device.
 */
#include "server/changes/change_replies.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "devices/result_words.h"
#include "discovery/device_registry.h"
#include "link/command_exchange.h"

namespace zentrel::server {

ChangeReply BadInput(const std::string& words) { return {400, {{"error", words}}, {}}; }

ChangeReply BusyReply(const DeviceRef& device) {
  return {409,
          {{"error",
            FormatDottedQuad(device.ip) + ": a firmware upgrade is under way; nothing was sent"}},
          {}};
}

int FailureStatus(const CommandFailure& failure) {
  // A refused connection is an answer of the device's system, so only
  // silence and a missing route count as no answer.
  const bool silent =
      failure.result == kResultNoAnswer &&
      (failure.cause == LinkCause::NoAnswer || failure.cause == LinkCause::Unreachable);
  // So a no-answer result whose cause is a refused connection gives 502, and the same result with
  // LinkCause::Unreachable gives 504.
  return silent ? 504 : 502;
}

ChangeReply FailureReply(const DeviceRef& device, const CommandFailure& failure) {
  return {FailureStatus(failure),
          {{"error", FormatDottedQuad(device.ip) + ": " + OperationWords(failure.operation) +
                         " failed: " + FailureWords(failure)}},
          {}};
}

InventoryDevice UnreadDevice(const DeviceRef& device) {
  InventoryDevice unread;
  unread.kind = device.kind;
  std::memcpy(unread.found.deviceIp, device.ip.data(), 4);
  // Copies at most the size of the fixed field, so a longer name is cut rather than written past
  // its end.
  std::memcpy(unread.found.deviceName, device.name.data(),
              std::min(device.name.size(), sizeof unread.found.deviceName));
  unread.found.deviceKind = static_cast<uint8_t>(RegistryKind(device.kind));
  return unread;
}

std::string UtcTimeNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace zentrel::server
