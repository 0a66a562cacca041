#pragma once
// What a looper is running right now, kept so that posting threads can notice a blocked task.
// One per looper. The executor thread writes the record around each task (SetRunning,
// SetFinished) under the mutex; posting threads read it in the looper's block check. The check
// flag lets concurrent posts run at most one block check at a time without waiting for it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/core/async/Task.h"
#include "platform/Mutex.h"

namespace avbase::async_task {

class TaskRuningInfo {
  public:
    struct Snapshot {
        Task::Id id = 0;
        int64_t start = -1;
    };

    void SetRunning(const Task& task);
    void SetFinished(const Task& task);
    Snapshot running() const;

    // Confirms that task `id`, started at `start`, is still the one running; when it has not been
    // reported and no report of this looper happened within the threshold, writes the block line,
    // sends the block event and returns true. False otherwise.
    bool blockConfirmAndReport(const std::string& looper_name, Task::Id id, int64_t start,
                               int64_t threshold_ms);

    // Sets the check flag; true when it was clear (the caller runs the check).
    bool beginCheck() { return !check_.exchange(true, std::memory_order_acq_rel); }
    void endCheck() { check_.store(false, std::memory_order_release); }

  private:
    mutable platform::Mutex mutex_;
    Task::Id running_id_ GUARDED_BY(mutex_) = 0;
    int64_t planned_ GUARDED_BY(mutex_) = 0;
    int64_t start_ GUARDED_BY(mutex_) = -1;
    int64_t end_ GUARDED_BY(mutex_) = -1;
    std::string group_ GUARDED_BY(mutex_);
    std::string name_ GUARDED_BY(mutex_);
    Task::Id last_reported_id_ GUARDED_BY(mutex_) = 0;
    int64_t next_report_time_ GUARDED_BY(mutex_) = -1;
    std::atomic<bool> check_{false};
};

}  // namespace avbase::async_task
