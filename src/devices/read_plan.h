// The reads that load a device's settings, in the setup pages' order: twelve
// for a transmitter, ten for a receiver, one transaction each.  A read that
// fails leaves its field's value as it was and marks it not read; by
// default the others go on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devices/settings_record.h"
#include "link/link_cause.h"

namespace zentrel {

// A command that returned a negative result (words: result_words.h).
struct CommandFailure {
  const char* operation;  // as the command set names it, e.g. "TxGetDeviceName"
  int result;
  // Why a -1 had no answer, noted by the link on the thread that ran it.
  LinkCause cause = LinkCause::None;

  // Nothing came back: a -1 that is not a failure the device reported.
  bool NoAnswer() const;
};

template <class Settings>
struct ReadStep {
  const char* operation;
  int (*read)(const uint8_t* deviceIp, Settings* settings);
};

std::span<const ReadStep<TxSettings>> TxReadPlan();
std::span<const ReadStep<RxSettings>> RxReadPlan();

enum class ReadMode {
  // Every read is made, whatever the earlier ones found (the setup pages).
  EveryRead,
  // A device that does not answer the first read is not read further: every
  // read would wait out the same silence.
  GiveUpIfFirstUnanswered,
};

struct ReadReport {
  int reads = 0;  // transactions made
  std::vector<CommandFailure> failures;
  // The first read got no answer and the rest were not made.
  bool unanswered = false;

  bool Complete() const { return failures.empty(); }
};

ReadReport ReadDeviceSettings(const uint8_t deviceIp[4], TxSettings* settings,
                              ReadMode mode = ReadMode::EveryRead);
ReadReport ReadDeviceSettings(const uint8_t deviceIp[4], RxSettings* settings,
                              ReadMode mode = ReadMode::EveryRead);

// The firmware versions alone (after an upgrade), read as the plans read
// them; every other field of the record is marked not read.
ReadReport ReadFirmwareVersions(const uint8_t deviceIp[4], TxSettings* settings);
ReadReport ReadFirmwareVersions(const uint8_t deviceIp[4], RxSettings* settings);

}  // namespace zentrel
