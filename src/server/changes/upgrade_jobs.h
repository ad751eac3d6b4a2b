// Firmware upgrades the API started: each job uploads one image to its
// devices through the fleet upgrade on a thread of its own, which this
// object owns and joins (a job that throws is logged as one line and ends,
// its devices given back) (when the job is cancelled and ends, when a
// finished job is dropped, and when the object goes).  While a job runs its
// devices are marked upgrading, so other changes to them are refused; each
// device is given back as it finishes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/changes/device_changes.h"
#include "server/changes/device_turns.h"
#include "server/store/store.h"

namespace zentrel::server {

// Finished jobs kept for their GET; the oldest go first.
inline constexpr size_t kFinishedUpgradeJobsKept = 16;
// How long a cancel waits for the job to end before it answers 202.
inline constexpr int kCancelWaitMilliseconds = 5000;

class UpgradeJobs {
 public:
  // `log` takes the line of a job that failed (null: none).
  UpgradeJobs(DeviceTurns* turns, std::function<void(StoredEvent)> emit, FILE* log = stderr);
  // Stops every job (no further chunk, nobody waits for an installation)
  // and joins their threads.
  ~UpgradeJobs();
  UpgradeJobs(const UpgradeJobs&) = delete;
  UpgradeJobs& operator=(const UpgradeJobs&) = delete;

  ChangeReply Start(UpgradeRequest request, const Caller& caller);
  ChangeReply Get(const std::string& id);
  ChangeReply Cancel(const std::string& id, const Caller& caller);

 private:
  struct Job;
  // The job's thread: RunJob, and what it throws caught.
  void Run(Job* job);
  void RunJob(Job* job);
  // Ends a job that threw: its devices given back, the job done.
  void Abandon(Job* job, const char* why);
  void DropFinished();
  // Whether as many jobs run as may (a 409 then in *refusal); FullLocked
  // under mutex_.
  bool Full(ChangeReply* refusal);
  bool FullLocked(ChangeReply* refusal);
  std::shared_ptr<Job> Find(const std::string& id);

  DeviceTurns* turns_;
  std::function<void(StoredEvent)> emit_;
  FILE* log_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Job>> jobs_;  // oldest first
  int64_t lastId_ = 0;
};

// Checks a request before anything is uploaded: the image (not empty, under
// the upload's limit), the kind against each target, the targets (some,
// none twice) and `parallel`.  Empty when it may start; else the words.
std::string UpgradeRequestProblem(const UpgradeRequest& request);

}  // namespace zentrel::server
