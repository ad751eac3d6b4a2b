#include "devices/fleet_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "link/command_exchange.h"
#include "link/link_utils.h"

namespace zentrel {

namespace {

// Shared by the workers of one run; lives on the caller's stack until every
// worker has been joined.
struct FleetRunState {
  FleetRunState(int devices, const FleetOperation& run, const FleetFinished& finished,
                const FleetCancel* cancelled, std::vector<FleetResult>* out)
      : count(devices),
        operation(&run),
        onFinished(&finished),
        cancel(cancelled),
        results(out),
        reportLock(MutexCreate("FleetReport")) {}
  ~FleetRunState() { MutexDestroy(reportLock); }
  FleetRunState(const FleetRunState&) = delete;
  FleetRunState& operator=(const FleetRunState&) = delete;

  int count = 0;
  const FleetOperation* operation = nullptr;
  const FleetFinished* onFinished = nullptr;
  const FleetCancel* cancel = nullptr;
  std::vector<FleetResult>* results = nullptr;
  std::atomic<int> next{0};
  MutexHandle reportLock = nullptr;  // reports one at a time, in the order they finish
  int finished = 0;                  // under reportLock
  // For FleetRead's watch: when each worker's operation in hand started
  // (milliseconds of the steady clock; 0 while it has none), and how many
  // workers have run out of devices.
  std::deque<std::atomic<int64_t>> startedMs;
  std::mutex exitLock;
  std::condition_variable workerExited;
  int exited = 0;  // under exitLock
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A worker and the slot where it notes its operation's start.
struct FleetWorkerStart {
  FleetRunState* state;
  std::atomic<int64_t>* startedMs;
};

// The bound a run keeps: the default for 0 or less, never more than the
// devices or kFleetMaxParallel.
int WorkersFor(int parallel, int count) {
  if (parallel <= 0) parallel = kFleetDefaultParallel;
  return std::min({parallel, count, kFleetMaxParallel});
}

bool Cancelled(const FleetRunState& state) {
  return state.cancel != nullptr && state.cancel->Requested();
}

void FleetWork(FleetRunState* state, std::atomic<int64_t>* startedMs) {
  // Devices of one run are talked to at once; one device's own transactions
  // still take turns in the order they were called.
  ConcurrentTransactionScope concurrent;
  static const FleetCancel kNeverCancelled;
  const FleetCancel& cancel = state->cancel != nullptr ? *state->cancel : kNeverCancelled;
  while (!Cancelled(*state)) {
    const int index = state->next.fetch_add(1);
    if (index >= state->count) break;
    if (startedMs != nullptr) startedMs->store(NowMs());
    const int result = (*state->operation)(index, cancel);
    if (startedMs != nullptr) startedMs->store(0);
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
  std::lock_guard<std::mutex> guard(state->exitLock);
  ++state->exited;
  state->workerExited.notify_all();
}

void FleetWorker(void* argument) { FleetWork(static_cast<FleetRunState*>(argument), nullptr); }

void FleetReadWorker(void* argument) {
  auto* start = static_cast<FleetWorkerStart*>(argument);
  FleetWork(start->state, start->startedMs);
}

}  // namespace

std::vector<FleetResult> FleetRun(int count, int parallel, const FleetOperation& operation,
                                  const FleetFinished& onFinished, const FleetCancel* cancel) {
  std::vector<FleetResult> results(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0 || !operation) return results;
  parallel = WorkersFor(parallel, count);
  FleetRunState state(count, operation, onFinished, cancel, &results);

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
  if (workers.empty()) FleetWork(&state, nullptr);
  for (ThreadHandle worker : workers) ThreadJoin(worker);
  return results;
}

std::vector<FleetResult> FleetRead(int count, int parallel, const FleetOperation& operation,
                                   const FleetFinished& onFinished, const FleetCancel* cancel) {
  std::vector<FleetResult> results(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0 || !operation) return results;
  parallel = WorkersFor(parallel, count);
  const int most = std::min(count, kFleetMaxReadWorkers);
  FleetRunState state(count, operation, onFinished, cancel, &results);

  // Slots and start records stay where they are while workers run (a deque
  // does not move its elements as it grows).
  std::deque<FleetWorkerStart> starts;
  std::vector<ThreadHandle> workers;
  auto startWorker = [&] {
    std::atomic<int64_t>& slot = state.startedMs.emplace_back(0);
    FleetWorkerStart& start = starts.emplace_back(FleetWorkerStart{&state, &slot});
    ThreadHandle worker = ThreadStart(FleetReadWorker, &start);
    if (worker == nullptr) return false;
    workers.push_back(worker);
    return true;
  };
  for (int i = 0; i < parallel; ++i) {
    if (!startWorker()) {
      LogPrintf("fleet: could only start %d of %d workers\n", i, parallel);
      break;
    }
  }
  if (workers.empty()) {
    FleetWork(&state, nullptr);
  } else {
    // Watches the workers until all have run out of devices: for each one
    // held by a silent device another starts, while devices are left.
    for (;;) {
      int running;
      {
        std::unique_lock<std::mutex> guard(state.exitLock);
        running = static_cast<int>(workers.size()) - state.exited;
        if (running <= 0) break;
      }
      if (state.next.load() < count && !Cancelled(state) &&
          static_cast<int>(workers.size()) < most) {
        const int64_t now = NowMs();
        int stalled = 0;
        for (const std::atomic<int64_t>& started : state.startedMs) {
          const int64_t at = started.load();
          if (at != 0 && now - at >= kFleetStalledMs) ++stalled;
        }
        int wanted =
            std::min(parallel - (running - stalled), most - static_cast<int>(workers.size()));
        while (wanted-- > 0 && startWorker()) {
        }
      }
      std::unique_lock<std::mutex> guard(state.exitLock);
      const size_t started = workers.size();
      state.workerExited.wait_for(guard, std::chrono::milliseconds(50),
                                  [&] { return state.exited >= static_cast<int>(started); });
    }
  }
  for (ThreadHandle worker : workers) ThreadJoin(worker);
  return results;
}

}  // namespace zentrel
