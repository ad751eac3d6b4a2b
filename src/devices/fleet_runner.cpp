#include "devices/fleet_runner.h"

#include <algorithm>

#include "link/command_exchange.h"
#include "link/link_utils.h"

namespace zentrel {

namespace {

// Shared by the workers of one run; lives on the caller's stack until every
// worker has been joined.
struct FleetRunState {
  int count = 0;
  const FleetOperation* operation = nullptr;
  const FleetFinished* onFinished = nullptr;
  const FleetCancel* cancel = nullptr;
  std::vector<FleetResult>* results = nullptr;
  std::atomic<int> next{0};
  MutexHandle reportLock = nullptr;  // reports one at a time, in the order they finish
  int finished = 0;                  // under reportLock
};

bool Cancelled(const FleetRunState& state) {
  return state.cancel != nullptr && state.cancel->Requested();
}

void FleetWorker(void* argument) {
  auto* state = static_cast<FleetRunState*>(argument);
  // Devices of one run are talked to at once; one device's own transactions
  // still take turns in the order they were called.
  ConcurrentTransactionScope concurrent;
  static const FleetCancel kNeverCancelled;
  const FleetCancel& cancel = state->cancel != nullptr ? *state->cancel : kNeverCancelled;
  while (!Cancelled(*state)) {
    const int index = state->next.fetch_add(1);
    if (index >= state->count) break;
    const int result = (*state->operation)(index, cancel);
    MutexLock(state->reportLock);
    // Each worker writes only the entries of the indexes it took; the lock
    // orders them before the caller's read after the join as well.
    (*state->results)[static_cast<size_t>(index)] = FleetResult{true, result};
    ++state->finished;
    if (state->onFinished != nullptr && *state->onFinished) {
      (*state->onFinished)(FleetProgress{index, result, state->finished, state->count});
    }
    MutexUnlock(state->reportLock);
  }
}

}  // namespace

std::vector<FleetResult> FleetRun(int count, int parallel, const FleetOperation& operation,
                                  const FleetFinished& onFinished, const FleetCancel* cancel) {
  std::vector<FleetResult> results(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0 || !operation) return results;
  if (parallel <= 0) parallel = kFleetDefaultParallel;
  parallel = std::min({parallel, count, kFleetMaxParallel});

  FleetRunState state;
  state.count = count;
  state.operation = &operation;
  state.onFinished = &onFinished;
  state.cancel = cancel;
  state.results = &results;
  state.reportLock = MutexCreate("FleetReport");

  std::vector<ThreadHandle> workers;
  workers.reserve(static_cast<size_t>(parallel));
  for (int i = 0; i < parallel; ++i) {
    ThreadHandle worker = ThreadStart(FleetWorker, &state);
    if (worker == nullptr) {
      LogPrintf("fleet: could only start %d of %d workers\n", i, parallel);
      break;
    }
    workers.push_back(worker);
  }
  // With no worker at all the caller does the work; with some, they share
  // whatever is left.
  if (workers.empty()) FleetWorker(&state);
  for (ThreadHandle worker : workers) ThreadJoin(worker);
  MutexDestroy(state.reportLock);
  return results;
}

}  // namespace zentrel
