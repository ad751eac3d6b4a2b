// Update plans: the writes that bring a device from one settings record to
// a wanted one, in the setup pages' Update order, stopping at the first
// write that fails; then, when something was written, the read-back.
//
// Two ways to build one plan: PlanChangedSettings writes each given field
// that differs from the device's record, or whose value in that record was
// not read (the pages' Update, restore); PlanGivenSettings writes every
// given field, equal or not (the client's `set`).  "Given" is the field's
// `read` mark in the wanted record; a field not given is never written, so
// a caller gives only what it means to write (a page: what was read, and
// what the operator set on a field that was not).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/device_kind.h"
#include "devices/read_plan.h"
#include "devices/settings_record.h"

namespace zentrel {

struct UpdateStep {
  SettingId setting;
  const char* operation;  // e.g. "TxSetGroupId"
  std::function<int(const uint8_t* deviceIp)> write;
};

struct UpdatePlan {
  DeviceKind kind = DeviceKind::Transmitter;
  std::vector<UpdateStep> steps;

  bool Empty() const { return steps.empty(); }
  bool Writes(SettingId setting) const;
};

UpdatePlan PlanChangedSettings(const TxSettings& current, const TxSettings& wanted);
UpdatePlan PlanChangedSettings(const RxSettings& current, const RxSettings& wanted);
UpdatePlan PlanGivenSettings(const TxSettings& wanted);
UpdatePlan PlanGivenSettings(const RxSettings& wanted);

struct UpdateOutcome {
  int written = 0;                        // writes that succeeded
  std::optional<CommandFailure> failure;  // the write that failed; nothing after it was sent
  std::optional<ReadReport> readBack;     // when one was made

  bool Failed() const { return failure.has_value(); }
  bool Changed() const { return written > 0; }
};

// Runs the writes in order and stops at the first that fails.  `written`
// hears of each write that succeeded, before the next is sent.
UpdateOutcome RunUpdatePlan(const uint8_t deviceIp[4], const UpdatePlan& plan,
                            const std::function<void(const UpdateStep&)>& written = {});

// The writes, then, when something was written and nothing failed, every
// setting read back into `readBack` (the pages' Update).
UpdateOutcome UpdateDevice(const uint8_t deviceIp[4], const UpdatePlan& plan, TxSettings* readBack,
                           const std::function<void(const UpdateStep&)>& written = {});
UpdateOutcome UpdateDevice(const uint8_t deviceIp[4], const UpdatePlan& plan, RxSettings* readBack,
                           const std::function<void(const UpdateStep&)>& written = {});

}  // namespace zentrel
