#include "cli/upgrade_runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "upgrade/firmware_upload.h"

namespace zentrel::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kDisplayInterval = std::chrono::milliseconds(500);

// Shows the progress record until told to stop; owned by RunUpgrade, which
// stops and joins it before returning.
class ProgressDisplay {
 public:
  ProgressDisplay(const UpgradeProgress* progress, int32_t total, FILE* out)
      : progress_(progress), total_(total), out_(out), thread_([this] { Run(); }) {}

  ~ProgressDisplay() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::string lastLine;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      Show(&lastLine);
      lock.lock();
      wake_.wait_for(lock, kDisplayInterval, [this] { return stopping_; });
    }
    lock.unlock();
    Show(&lastLine);
  }

  void Show(std::string* lastLine) {
    const int state = progress_->state.load();
    const int32_t position = progress_->position.load();
    if (UpgradeStateIsFinal(state)) return;  // the outcome is printed by the caller
    const std::string line = UpgradeProgressLine(state, position, total_);
    if (line.empty() || line == *lastLine) return;
    *lastLine = line;
    // Whole lines, also on a terminal: the link's diagnostic lines share the
    // stream and would run into a line redrawn in place.
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }

  const UpgradeProgress* progress_;
  const int32_t total_;
  FILE* const out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last member: starts once the rest is set up
};

}  // namespace

std::string UpgradeProgressLine(int state, int32_t position, int32_t total) {
  if (state == kStateUploading) {
    const int filled =
        total > 0 ? static_cast<int>(static_cast<int64_t>(position) * kBarWidth / total) : 0;
    return "uploading [" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] " +
           std::to_string(position) + "/" + std::to_string(total) + " bytes";
  }
  if (state == kStateInstalling) {
    return "uploaded " + std::to_string(total) + "/" + std::to_string(total) +
           " bytes, installing";
  }
  return "";
}

std::string UpgradeOutcome(int state) {
  if (const char* text = UpgradeOutcomeText(state)) return text;
  // The procedure has returned, so any other state is the device's own
  // verdict, except the two that mean it was still under way.
  if (state == kStateUploading || state == kStateInstalling) {
    return "Firmware upgrade stopped without an outcome (state " + std::to_string(state) + ")";
  }
  return "Firmware upgrade ended with device code " + std::to_string(state);
}

int RunUpgrade(DeviceKind kind, const uint8_t deviceIp[4], uint8_t firmwareType,
               const std::vector<uint8_t>& image, FILE* progressOut) {
  UpgradeProgress progress;
  const auto size = static_cast<int32_t>(image.size());
  {
    ProgressDisplay display(&progress, size, progressOut);
    if (kind == DeviceKind::Transmitter) {
      TxFirmwareUpload(deviceIp, firmwareType, image.data(), size, &progress);
    } else {
      RxFirmwareUpload(deviceIp, image.data(), size, &progress);
    }
  }
  return progress.state.load();
}

}  // namespace zentrel::cli
