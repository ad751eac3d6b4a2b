#include "cli/scan_runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/discovery_scan.h"

namespace zentrel::cli {

namespace {

int DevicesListed(int kind) {
  DeviceArray snapshot{nullptr, 0};
  DeviceInfoGetAll(kind, &snapshot);
  const int count = snapshot.count;
  DeviceArrayFree(&snapshot);
  return count;
}

// Once a second: seconds passed and devices found so far.  Owned by RunScan,
// which stops and joins it when the scan returns.
class ScanProgress {
 public:
  ScanProgress(int seconds, FILE* out) : seconds_(seconds), out_(out), thread_([this] { Run(); }) {}
  ~ScanProgress() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      // The registry has a lock of its own; this one is not held meanwhile.
      lock.unlock();
      // Whole lines: the link's "Select timeout" lines share the stream.
      std::fprintf(out_, "scanning %lds of at least %ds: %d Tx, %d Rx found\n",
                   static_cast<long>(elapsed), 2 * seconds_ + 1, DevicesListed(1), DevicesListed(0));
      std::fflush(out_);
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
    }
  }

  const int seconds_;
  FILE* const out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last member: starts once the rest is set up
};

}  // namespace

void RunScan(int seconds, FILE* progressOut, DeviceArray* transmitters, DeviceArray* receivers) {
  if (seconds == 0) seconds = 1;
  DeviceInfoClear(1);
  DeviceInfoClear(0);
  if (progressOut != nullptr) {
    ScanProgress progress(seconds, progressOut);
    DeviceScan(kScanAllKinds, seconds * 1000);
  } else {
    DeviceScan(kScanAllKinds, seconds * 1000);
  }
  *transmitters = DeviceArray{nullptr, 0};
  *receivers = DeviceArray{nullptr, 0};
  DeviceInfoGetAll(1, transmitters);
  DeviceInfoGetAll(0, receivers);
}

}  // namespace zentrel::cli
