/*
 * Turns the table of settings into ordered lists of reads and runs them against one device,
 * gathering the failures. The public functions pick a plan by the record's type and hand it to
 * RunReads, which first clears the record's read marks, so a field marked read afterwards was
 * answered in this run. The two full plans are built once, on first use, and the spans handed out
 * point into them.
 */
#include "devices/read_plan.h"

#include <string_view>
#include <vector>

#include "devices/setting_table.h"
#include "link/command_exchange.h"

namespace zentrel {

namespace {

// A kind's reads in the setup page's order, from its table of settings.
template <class Settings>
std::vector<ReadStep<Settings>> PlanOf() {
  const SettingTable<Settings>& table = SettingTableOf<Settings>();
  std::vector<ReadStep<Settings>> plan;
  for (const char* name : table.readOrder) {
    const SettingRow<Settings>* row = FindSettingRow<Settings>(std::string_view(name));
    // A row whose value arrives with another row's read has a null function, as hd-downscale has,
    // and must not become a step.
    if (row != nullptr && row->read.read != nullptr) plan.push_back(row->read);
  }
  return plan;
}

// The version reads end the plans and are also made alone, after a firmware
// upgrade.
template <class Settings>
std::span<const ReadStep<Settings>> VersionRead(const char* name) {
  const SettingRow<Settings>* row = FindSettingRow<Settings>(std::string_view(name));
  // The span covers the step inside the table's own row, so it outlives this call. The name must
  // be that of a row in the table.
  return std::span<const ReadStep<Settings>>(&row->read, 1);
}

template <class Settings>
ReadReport RunReads(const uint8_t* deviceIp, std::span<const ReadStep<Settings>> plan,
                    Settings* settings, ReadMode mode) {
  ForgetReads(settings);
  ReadReport report;
  for (const ReadStep<Settings>& step : plan) {
    const int result = step.read(deviceIp, settings);
    ++report.reads;
    if (result >= 0) continue;
    // The cause is fetched at once, before the next read can replace it.
    report.failures.push_back({step.operation, result, LastLinkCause()});
    // A silent third read is recorded and the fourth is still made. A failure the device itself
    // reported at the first read does not stop the run either.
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

template <class Settings>
void Forget(Settings* settings) {
  for (const SettingRow<Settings>& row : SettingTableOf<Settings>().rows) row.forget(settings);
}

void ForgetReads(TxSettings* s) { Forget(s); }
void ForgetReads(RxSettings* s) { Forget(s); }

std::span<const ReadStep<TxSettings>> TxReadPlan() {
  static const std::vector<ReadStep<TxSettings>> plan = PlanOf<TxSettings>();
  return plan;
}

std::span<const ReadStep<RxSettings>> RxReadPlan() {
  static const std::vector<ReadStep<RxSettings>> plan = PlanOf<RxSettings>();
  return plan;
}

ReadReport ReadDeviceSettings(const uint8_t deviceIp[4], TxSettings* settings, ReadMode mode) {
  return RunReads(deviceIp, TxReadPlan(), settings, mode);
}

ReadReport ReadDeviceSettings(const uint8_t deviceIp[4], RxSettings* settings, ReadMode mode) {
  return RunReads(deviceIp, RxReadPlan(), settings, mode);
}

ReadReport ReadFirmwareVersions(const uint8_t deviceIp[4], TxSettings* settings) {
  return RunReads(deviceIp, VersionRead<TxSettings>("tx-version"), settings, ReadMode::EveryRead);
}

ReadReport ReadFirmwareVersions(const uint8_t deviceIp[4], RxSettings* settings) {
  return RunReads(deviceIp, VersionRead<RxSettings>("version"), settings, ReadMode::EveryRead);
}

}  // namespace zentrel
