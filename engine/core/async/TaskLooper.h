#pragma once
// A looper: a schedule of background tasks ordered by when they are due, run one at a time by an
// executor (see TaskExecutor.h for the kinds). Tasks run once, once after a delay, or a number of
// times at an interval counted from the end of each run; two tasks due at the same time run in
// the order they were posted. Every post and group cancel also checks whether the running task
// has been running longer than the block threshold (3000 ms by default): such a task is written
// to the system log and reported once (event 20001), and when other work waits a thread-pool
// executor starts a further thread that takes over.
//
// Thread contract: any thread may post and cancel. A post before start() or after the looper is
// gone returns an empty pointer and queues nothing. Destroying a started looper stops its
// executor (joining its threads), so a looper must not be destroyed by one of its own tasks
// while other owners still expect it to run. Owned by std::shared_ptr.
//
// The process-wide default looper "BaseATsk-DEF" (a pool of up to 3 threads) serves the free
// functions at the end; subsystems that want their own thread make a named looper.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/async/Task.h"
#include "engine/core/async/TaskExecutor.h"
#include "engine/core/async/TaskRuningInfo.h"
#include "engine/core/async/TaskSchedule.h"
#include "engine/core/async/TaskTag.h"

namespace avbase::async_task {

inline constexpr int64_t kDefaultBlockThresholdMs = 3000;

class TaskLooper {
  public:
    // kind: executor kind (below 0 manual, 0 synchronous, 1 one thread, above 1 a pool of that
    // many threads); granularity: how early a task may run (ms). Does not start.
    TaskLooper(std::string name, int64_t kind, uint64_t granularity_ms);
    ~TaskLooper();
    TaskLooper(const TaskLooper&) = delete;
    TaskLooper& operator=(const TaskLooper&) = delete;

    // Starts the executor on the first call and returns its result; later calls return false.
    bool start();

    // A task due now.
    std::shared_ptr<Task> post(Task::Body body, TaskTag tag);
    // A task due after delay_ms; empty on a synchronous looper (it cannot wait).
    std::shared_ptr<Task> postDelayed(Task::Body body, int64_t delay_ms, TaskTag tag);
    // `count` runs, interval_ms apart; the first after the interval, or at once with run_now.
    // Empty on a synchronous looper.
    std::shared_ptr<Task> postRepeating(Task::Body body, int64_t interval_ms, int64_t count,
                                        bool run_now, TaskTag tag);
    // Cancels every waiting or running task of the group, waiting up to timeout_ms for a running
    // one; returns how many are now cancelled (0 when not started). A running task that outlasts
    // the time-out is not counted: it runs no more and ends cancelled when its run returns.
    size_t cancel(const std::string& group, int64_t timeout_ms);

    // Reports a task that runs longer than the block threshold (see above).
    void checkBlock();

    // The run-once step: runs at most one due task and returns the ms until the next one is due
    // (-1 when none is scheduled). The executor's run function; the owner of a manual looper
    // (kind below 0) calls it to drive the looper itself.
    int64_t runOnce();

    const std::string& name() const { return name_; }
    int64_t kind() const { return kind_; }
    uint64_t granularity() const { return granularity_; }
    bool started() const { return started_.load(std::memory_order_acquire); }
    const TaskExecutor& executor() const { return *executor_; }
    TaskExecutor& executor() { return *executor_; }

    int64_t blockThreshold() const { return block_threshold_.load(std::memory_order_relaxed); }
    void setBlockThreshold(int64_t ms) { block_threshold_.store(ms, std::memory_order_relaxed); }
    // Minutes between cost aggregates of each task (event 20002); 0, the default, is off.
    void setCostReportPeriod(int32_t minutes) {
        cost_report_period_.store(minutes, std::memory_order_relaxed);
    }

  private:
    std::shared_ptr<Task> makeTask(Task::Body body, int64_t interval_ms, int64_t count,
                                   bool run_now, TaskTag tag);
    const std::string name_;
    const int64_t kind_;
    const uint64_t granularity_;
    std::atomic<int64_t> block_threshold_{kDefaultBlockThresholdMs};
    std::atomic<int32_t> cost_report_period_{0};
    std::atomic<bool> started_{false};
    std::shared_ptr<TaskSchedule> schedule_;
    std::shared_ptr<TaskRuningInfo> running_info_;
    std::shared_ptr<TaskExecutor> executor_;  // last member: stopped first in the destructor
};

// What the owner of a named looper keeps.
struct TaskLooperHandle {
    std::string name;
    std::shared_ptr<TaskLooper> looper;

    std::shared_ptr<Task> post(Task::Body body, TaskTag tag) const;
    std::shared_ptr<Task> postDelayed(Task::Body body, int64_t delay_ms, TaskTag tag) const;
    size_t cancel(const std::string& group, int64_t timeout_ms) const;
};

// Makes a looper and starts it.
TaskLooperHandle CreateTaskLooper(const std::string& name, int64_t kind, uint64_t granularity_ms);

// The default looper "BaseATsk-DEF" (kind 3, granularity 0), made and started on first use and
// never destroyed.
TaskLooper& GetDefaultLooper();

// The looper operations on the default looper.
std::shared_ptr<Task> PostTask(Task::Body body, TaskTag tag);
std::shared_ptr<Task> PostDelayedTask(Task::Body body, int64_t delay_ms, TaskTag tag);
std::shared_ptr<Task> PostRepeatingTask(Task::Body body, int64_t interval_ms, int64_t count,
                                        bool run_now, TaskTag tag);
size_t CancelTask(const std::string& group, int64_t timeout_ms);

}  // namespace avbase::async_task
