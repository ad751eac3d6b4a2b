#include "server/changes/upgrade_jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "devices/fleet_upgrade.h"
#include "devices/json_text.h"
#include "server/changes/change_replies.h"
#include "upgrade/firmware_file.h"
#include "upgrade/firmware_upload.h"

namespace zentrel::server {

struct UpgradeJobs::Job {
  std::string id;
  // Owns the image until the run ends; then the image goes (a finished job
  // is kept for its outcome, not its megabytes) and only its size stays.
  UpgradeRequest request;
  size_t imageBytes = 0;
  Caller caller;
  std::vector<FleetUpgradeRow> rows;
  // Per row: its device given back.  Written by the fleet's reports (one at
  // a time) and, after the run, by the job's thread.
  std::vector<char> given;
  // How many of the targets' turns the job's thread has taken (in order).
  size_t taken = 0;
  FleetCancel cancel;
  std::atomic<bool> cancelRequested{false};
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;  // under doneMutex
  std::thread thread;
  std::mutex joinMutex;

  // Collects the thread; cancel, drop and destruction may each come first.
  void Join() {
    std::lock_guard<std::mutex> lock(joinMutex);
    if (thread.joinable()) thread.join();
  }
  bool Done() {
    std::lock_guard<std::mutex> lock(doneMutex);
    return done;
  }
};

namespace {

// Jobs running at once, at most: each holds its image and a thread, and a
// fleet is upgraded a few devices at a time anyway.
constexpr long kMaxRunningUpgradeJobs = 4;

const char* FirmwareWord(const UpgradeRequest& request) {
  if (request.kind == DeviceKind::Receiver) return "rx";
  return request.encoder ? "encoder" : "tx";
}

uint8_t FirmwareType(const UpgradeRequest& request) {
  if (request.kind == DeviceKind::Receiver) return kFirmwareReceiver;
  return request.encoder ? kFirmwareEncoder : kFirmwareTransmitter;
}

// What a device's row is at now, in one word.
const char* PhaseWord(const FleetUpgradeRow& row) {
  switch (row.phase.load()) {
    case FleetUpgradePhase::Waiting:
      return "waiting";
    case FleetUpgradePhase::Running:
      return row.progress.state.load() == kStateInstalling ? "installing" : "uploading";
    case FleetUpgradePhase::NotStarted:
      return "not-started";
    case FleetUpgradePhase::Finished:
      break;
  }
  return FleetUpgradeSucceeded(row) ? "succeeded" : "failed";
}

std::string EventText(const nlohmann::json& json) { return JsonText(json); }

// How much of the image the device has: position is where the chunk under
// way starts, so it reaches the size only once the status loop runs.
int PercentDelivered(const FleetUpgradeRow& row, size_t imageSize) {
  switch (row.progress.state.load()) {
    case kStateInstalling:
    case kStateSucceeded:
    case kStateFailed:
    case kStateNoStatus:
    case kStateInstallTimedOut:
      if (row.phase.load() != FleetUpgradePhase::Waiting) return 100;
      break;
    default:
      break;
  }
  return static_cast<int>(int64_t{row.progress.position.load()} * 100 /
                          static_cast<int64_t>(imageSize));
}

}  // namespace

std::string UpgradeRequestProblem(const UpgradeRequest& request) {
  // An empty image would only make the device report a bad size.
  if (request.image.empty()) return "the firmware image is empty";
  if (static_cast<int64_t>(request.image.size()) > kLargestImage) {
    return "the firmware image is too large (the limit is under 2 GiB)";
  }
  if (request.encoder && request.kind != DeviceKind::Transmitter) {
    return "encoder firmware is for transmitters, not receivers";
  }
  if (request.parallel < 1 || request.parallel > kFleetMaxParallel) {
    return "invalid value " + std::to_string(request.parallel) +
           " for 'parallel': expected a number from 1 to " + std::to_string(kFleetMaxParallel);
  }
  if (request.targets.empty()) return "no devices to upgrade";
  std::set<std::string> keys;
  for (const DeviceRef& target : request.targets) {
    const std::string ip = FormatDottedQuad(target.ip);
    if (!keys.insert(target.key).second) return ip + " is listed twice";
    if (target.kind != request.kind) {
      return ip + " is a " + KindName(target.kind) + ", not a " + KindName(request.kind) +
             "; nothing was uploaded";
    }
  }
  return {};
}

UpgradeJobs::UpgradeJobs(DeviceTurns* turns, std::function<void(StoredEvent)> emit, FILE* log)
    : turns_(turns), emit_(std::move(emit)), log_(log) {}

UpgradeJobs::~UpgradeJobs() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs = jobs_;
  }
  // The process is ending: no further chunk, and nobody waits for an
  // installation (the devices install whether or not anybody asks).
  for (const std::shared_ptr<Job>& job : jobs) {
    FleetUpgradeStop(&job->cancel, &job->rows);
    for (FleetUpgradeRow& row : job->rows) row.progress.stopWaiting = true;
  }
  for (const std::shared_ptr<Job>& job : jobs) job->Join();
}

namespace {

nlohmann::json JobJson(const std::string& id, const UpgradeRequest& request, size_t imageBytes,
                       const std::vector<FleetUpgradeRow>& rows, bool done, bool cancelled) {
  nlohmann::json devices = nlohmann::json::array();
  int succeeded = 0;
  int failed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const FleetUpgradeRow& row = rows[i];
    const DeviceRef& target = request.targets[i];
    const FleetUpgradePhase phase = row.phase.load();
    const int32_t position = row.progress.position.load();
    if (FleetUpgradeSucceeded(row)) {
      ++succeeded;
    } else if (phase == FleetUpgradePhase::Finished || phase == FleetUpgradePhase::NotStarted) {
      ++failed;
    }
    devices.push_back({{"key", target.key},
                       {"mac", target.mac},
                       {"ip", FormatDottedQuad(target.ip)},
                       {"name", target.name},
                       {"phase", PhaseWord(row)},
                       {"position", position},
                       {"percent", PercentDelivered(row, imageBytes)},
                       {"outcome", FleetUpgradeOutcome(row)},
                       {"succeeded", FleetUpgradeSucceeded(row)}});
  }
  const char* state =
      done ? (cancelled ? "cancelled" : "finished") : (cancelled ? "cancelling" : "running");
  return {{"job", id},
          {"state", state},
          {"firmware", FirmwareWord(request)},
          {"image_bytes", imageBytes},
          {"parallel", request.parallel},
          {"succeeded", succeeded},
          {"failed", failed},
          {"devices", devices}};
}

}  // namespace

bool UpgradeJobs::Full(ChangeReply* refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FullLocked(refusal);
}

bool UpgradeJobs::FullLocked(ChangeReply* refusal) {
  const long running =
      std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->Done(); });
  if (running < kMaxRunningUpgradeJobs) return false;
  *refusal = {409,
              {{"error", std::to_string(running) +
                             " upgrades are running; start this one when one has ended"}},
              {}};
  return true;
}

ChangeReply UpgradeJobs::Start(UpgradeRequest request, const Caller& caller) {
  const std::string problem = UpgradeRequestProblem(request);
  if (!problem.empty()) return BadInput(problem);
  if (ChangeReply full; Full(&full)) return full;
  std::vector<std::string> keys;
  for (const DeviceRef& target : request.targets) keys.push_back(target.key);
  std::string busy;
  if (!turns_->MarkUpgrading(keys, &busy)) {
    const auto held = std::find_if(request.targets.begin(), request.targets.end(),
                                   [&](const DeviceRef& target) { return target.key == busy; });
    return BusyReply(held != request.targets.end() ? *held : request.targets.front());
  }

  auto job = std::make_shared<Job>();
  job->request = std::move(request);
  job->imageBytes = job->request.image.size();
  job->caller = caller;
  job->rows = std::vector<FleetUpgradeRow>(job->request.targets.size());
  job->given.assign(job->rows.size(), 0);
  for (size_t i = 0; i < job->rows.size(); ++i) job->rows[i].ip = job->request.targets[i].ip;
  DropFinished();
  nlohmann::json answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Again under the lock that adds the job: two requests at once cannot
    // both pass.
    if (ChangeReply full; FullLocked(&full)) {
      for (const std::string& key : keys) turns_->EndUpgrading(key);
      return full;
    }
    job->id = std::to_string(++lastId_);
    answer = JobJson(job->id, job->request, job->imageBytes, job->rows, false, false);
    try {
      job->thread = std::thread([this, raw = job.get()] { Run(raw); });
    } catch (const std::system_error&) {
      for (const std::string& key : keys) turns_->EndUpgrading(key);
      return {503,
              {{"error", "the upgrade could not be started (no thread); nothing was uploaded"}},
              {}};
    }
    jobs_.push_back(job);
  }
  return {202, answer, {}};
}

void UpgradeJobs::Run(Job* job) {
  try {
    RunJob(job);
  } catch (const std::exception& error) {
    Abandon(job, error.what());
  } catch (...) {
    Abandon(job, "an unknown failure");
  }
}

void UpgradeJobs::Abandon(Job* job, const char* why) {
  if (log_ != nullptr) {
    std::fprintf(log_, "server: upgrade job %s failed and was ended: %s\n", job->id.c_str(), why);
    std::fflush(log_);
  }
  // The devices must not stay marked upgrading: every other change to them
  // would be refused until the server restarts.
  const std::vector<DeviceRef>& targets = job->request.targets;
  for (size_t index = 0; index < targets.size(); ++index) {
    if (job->given[index]) continue;
    job->given[index] = 1;
    turns_->EndUpgrading(targets[index].key);
    if (index < job->taken) turns_->Give(targets[index].key);
  }
  {
    std::lock_guard<std::mutex> lock(job->doneMutex);
    job->done = true;
  }
  job->doneChanged.notify_all();
}

void UpgradeJobs::RunJob(Job* job) {
  const std::vector<DeviceRef>& targets = job->request.targets;
  // A change under way on a device ends before its upload starts.
  for (const DeviceRef& target : targets) {
    turns_->Take(target.key);
    ++job->taken;
  }
  auto event = [&](const std::string& device, nlohmann::json after, const std::string& token) {
    StoredEvent stored;
    stored.device = device;
    stored.what = "upgrade";
    after["job"] = job->id;
    stored.after = EventText(after);
    stored.token = token;
    emit_(stored);
  };
  for (const DeviceRef& target : targets) {
    event(target.key, {{"step", "started"}, {"firmware", FirmwareWord(job->request)}},
          job->caller.token);
  }
  auto giveBack = [&](size_t index) {
    if (job->given[index]) return;
    job->given[index] = 1;
    turns_->EndUpgrading(targets[index].key);
    turns_->Give(targets[index].key);
  };

  FleetUpgradeJob upload;
  upload.transmitter = job->request.kind == DeviceKind::Transmitter;
  upload.firmwareType = FirmwareType(job->request);
  upload.image = reinterpret_cast<const uint8_t*>(job->request.image.data());
  upload.imageSize = static_cast<int32_t>(job->request.image.size());
  const int succeeded = FleetUpgrade(
      upload, &job->rows, job->request.parallel,
      [&](const FleetProgress& progress) {
        const size_t index = static_cast<size_t>(progress.index);
        const FleetUpgradeRow& row = job->rows[index];
        giveBack(index);
        // On a thread of the fleet's, which must not see a throw: the
        // device's event is given up rather than the process.
        try {
          event(targets[index].key,
                {{"step", PhaseWord(row)}, {"outcome", FleetUpgradeOutcome(row)}},
                job->caller.token);
        } catch (const std::exception& error) {
          if (log_ != nullptr) {
            std::fprintf(log_, "server: upgrade job %s: an event was lost: %s\n", job->id.c_str(),
                         error.what());
          }
        }
      },
      &job->cancel);
  std::string().swap(job->request.image);
  for (size_t index = 0; index < targets.size(); ++index) {
    if (job->given[index]) continue;
    giveBack(index);
    event(
        targets[index].key,
        {{"step", PhaseWord(job->rows[index])}, {"outcome", FleetUpgradeOutcome(job->rows[index])}},
        job->caller.token);
  }
  event("",
        {{"step", job->cancelRequested.load() ? "cancelled" : "finished"},
         {"succeeded", succeeded},
         {"failed", static_cast<int>(targets.size()) - succeeded}},
        job->caller.token);
  {
    std::lock_guard<std::mutex> lock(job->doneMutex);
    job->done = true;
  }
  job->doneChanged.notify_all();
}

std::shared_ptr<UpgradeJobs::Job> UpgradeJobs::Find(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Job>& job : jobs_) {
    if (job->id == id) return job;
  }
  return nullptr;
}

void UpgradeJobs::DropFinished() {
  std::vector<std::shared_ptr<Job>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t finished = static_cast<size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& job) { return job->Done(); }));
    for (auto job = jobs_.begin(); job != jobs_.end() && finished > kFinishedUpgradeJobsKept;) {
      if ((*job)->Done()) {
        dropped.push_back(*job);
        job = jobs_.erase(job);
        --finished;
      } else {
        ++job;
      }
    }
  }
  // Their threads have ended their work; the joins only collect them.
  for (const std::shared_ptr<Job>& job : dropped) job->Join();
}

ChangeReply UpgradeJobs::Get(const std::string& id) {
  const std::shared_ptr<Job> job = Find(id);
  if (!job) return {404, {{"error", "no upgrade job " + id}}, {}};
  const bool done = job->Done();
  return {
      200,
      JobJson(job->id, job->request, job->imageBytes, job->rows, done, job->cancelRequested.load()),
      {}};
}

ChangeReply UpgradeJobs::Cancel(const std::string& id, const Caller& caller) {
  const std::shared_ptr<Job> job = Find(id);
  if (!job) return {404, {{"error", "no upgrade job " + id}}, {}};
  if (!job->Done() && !job->cancelRequested.exchange(true)) {
    // As the desktop program's Cancel: no further device starts and the
    // uploads under way send no further chunk; an image already delivered
    // is followed to its outcome.
    FleetUpgradeStop(&job->cancel, &job->rows);
    StoredEvent stored;
    stored.what = "upgrade";
    stored.after = EventText({{"job", job->id}, {"step", "cancel"}});
    stored.token = caller.token;
    emit_(stored);
  }
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(job->doneMutex);
    done = job->doneChanged.wait_for(lock, std::chrono::milliseconds(kCancelWaitMilliseconds),
                                     [&] { return job->done; });
  }
  if (done) job->Join();
  return {
      done ? 200 : 202,
      JobJson(job->id, job->request, job->imageBytes, job->rows, done, job->cancelRequested.load()),
      {}};
}

}  // namespace zentrel::server
