#pragma once
// The tasks of one looper ordered by when they are due: a min-heap by next run time, then by id
// (the older task first on a tie), with a map of the waiting tasks (those in the heap) and of the
// running ones (taken out to run). Shared by pointer between the looper and its executor.
// Thread-safe: heap and maps are guarded by one mutex; the heap count is atomic so that an idle
// run-once step can skip the mutex. Finished (done or cancelled) tasks stay in the heap until
// they reach its top, where they are dropped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/async/Task.h"
#include "platform/Mutex.h"

namespace avbase::async_task {

class TaskSchedule {
  public:
    // ahead: a task counts as due when its next run time is at most now + ahead.
    explicit TaskSchedule(uint64_t ahead_ms) : ahead_(ahead_ms) {}

    // The next task id: 1, 2, ...
    Task::Id nextId() { return id_counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Moves the task from the running map into the heap; false when it is waiting already.
    bool add(const std::shared_ptr<Task>& task);
    // The earliest due task, moved into the running map; null when none is due.
    std::shared_ptr<Task> takeDue(int64_t now);
    // Ms until the earliest task is due: -1 with none, 0 when due or overdue.
    int64_t waitUntilNext(int64_t now);
    // Forgets a task taken out to run that will not run again.
    void removeRunning(Task::Id id);
    // Drops finished tasks from the heap top.
    void dropFinished();
    // Every waiting or running task whose group equals `group`.
    std::vector<std::shared_ptr<Task>> collectGroup(const std::string& group);

    uint64_t ahead() const { return ahead_; }
    uint64_t heapCount() const { return heap_count_.load(std::memory_order_acquire); }

  private:
    void dropFinishedLocked() REQUIRES(mutex_);

    const uint64_t ahead_;
    std::atomic<uint64_t> id_counter_{0};
    std::vector<std::shared_ptr<Task>> heap_ GUARDED_BY(mutex_);
    std::unordered_map<Task::Id, std::shared_ptr<Task>> waiting_ GUARDED_BY(mutex_);
    std::unordered_map<Task::Id, std::shared_ptr<Task>> running_ GUARDED_BY(mutex_);
    platform::Mutex mutex_;
    std::atomic<uint64_t> heap_count_{0};
};

}  // namespace avbase::async_task
