// Runs one operation on many devices at once, with a bound on how many run
// together, a result per device, progress as devices finish and a cancel.
// The fleet features of the client and the desktop program go through it.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace zentrel {

inline constexpr int kFleetDefaultParallel = 16;
// Reads of a whole network.  A device that accepts a request and never
// answers holds its slot for a whole answer window (about ten seconds)
// while an answering one takes milliseconds, so a tenth of them silent
// would make the run a queue behind those windows at 16; reads change
// nothing on a device, and 64 waits cost only their threads.
inline constexpr int kFleetReadParallel = 64;
// More threads than this only queue at the link; the bound keeps a typing
// error in a --parallel from starting thousands.
inline constexpr int kFleetMaxParallel = 256;

// Set from any thread.  No device starts after it is seen; the operations
// that run are handed it and may end early.
struct FleetCancel {
  std::atomic<bool> requested{false};
  bool Requested() const { return requested.load(); }
  void Request() { requested.store(true); }
};

struct FleetResult {
  bool started = false;  // false: the run was cancelled before its turn
  int result = 0;        // what the operation returned (0 when not started)
};

// One device has finished.  `finished` counts the devices finished so far,
// this one included; it rises by one with each report.
struct FleetProgress {
  int index = 0;
  int result = 0;
  int finished = 0;
  int total = 0;
};

// Called on a worker thread for each device index; returns the device's
// result.  It must not throw.
using FleetOperation = std::function<int(int index, const FleetCancel& cancel)>;
// Called on the worker thread that ran the device, one report at a time
// (reports never overlap), so it needs no lock of its own; it must be short
// and must not start another run.
using FleetFinished = std::function<void(const FleetProgress& progress)>;

// Runs operation for each index from 0 to count - 1, in index order, with at
// most `parallel` running at once (0 or less: kFleetDefaultParallel).  Blocks
// until every started operation has returned; every thread it starts has
// ended by then.  cancel and onFinished may be null.  When no thread can be
// started the operations run on the calling thread, one after another.
std::vector<FleetResult> FleetRun(int count, int parallel, const FleetOperation& operation,
                                  const FleetFinished& onFinished, const FleetCancel* cancel);

// Reads of many devices: like FleetRun, but a worker held by a device that
// has not answered for a while (kFleetStalledMs) no longer counts against
// `parallel`: another worker starts in its place, up to kFleetMaxReadWorkers
// in all.  So devices that take a request and never answer cost a thread and
// one answer window at the same time, instead of queueing the rest behind
// their windows in waves.  Only for operations that change nothing on a
// device (a write or an upload keeps FleetRun's bound).
inline constexpr int kFleetStalledMs = 1000;
inline constexpr int kFleetMaxReadWorkers = 512;
std::vector<FleetResult> FleetRead(int count, int parallel, const FleetOperation& operation,
                                   const FleetFinished& onFinished, const FleetCancel* cancel);

}  // namespace zentrel
