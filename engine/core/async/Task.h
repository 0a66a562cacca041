#pragma once
// One background task of a looper: a body run once, once after a delay, or a number of times at
// an interval. Always held by std::shared_ptr; the looper's schedule and the poster share it.
//
// States: new (0) -> waiting (1) between runs -> running (2) during a run -> done (3); cancelled
// (4) from new or waiting, or when a run ends after a cancel asked for it. Done and cancelled are
// final. Every state change goes through one transition table under the task's mutex. A cancel
// of a running task waits (up to its timeout) for the run to end; a task is never reported
// cancelled while its body still runs. Next run time, remaining runs and run start are atomics
// so that the looper's block check reads them without the lock. Any thread may cancel; only the
// looper's executor runs a task.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/core/async/TaskTag.h"
#include "platform/Mutex.h"

namespace avbase::async_task {

class Task {
  public:
    using Id = uint64_t;
    using Body = std::function<void()>;

    enum State : uint8_t {
        kNew = 0,
        kWaiting = 1,
        kRunning = 2,
        kDone = 3,
        kCancelled = 4,
    };

    // What run() did.
    enum RunResult : int {
        kNotRun = 0,     // refused (cancelled or finished) or nothing left to run
        kFinished = 1,   // ran for the last time, or was cancelled meanwhile
        kRunsAgain = 2,  // ran and is waiting for its next run
    };

    // interval: delay before the first run and between runs (negative becomes 0);
    // count: number of runs (0 becomes 1). The next run time is now + interval.
    Task(Id id, int64_t interval_ms, int64_t count, TaskTag tag, Body body);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Runs the body once (see RunResult). Called by the looper's executor only.
    int run();

    // Cancels the task. A running task is waited for up to timeout_ms (below 1: not at all); if
    // its run has not ended by then the answer is false and the task stays running, but it will
    // not run again: it becomes cancelled when the run returns. True when this call left the task
    // cancelled and not running; false when it had already finished or been cancelled, or is
    // still running.
    bool cancel(int64_t timeout_ms);

    Id id() const { return id_; }
    int64_t interval() const { return interval_; }
    int64_t count() const { return count_; }
    const TaskTag& tag() const { return tag_; }
    State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
    int64_t nextRunTime() const { return next_run_time_.load(std::memory_order_acquire); }
    void setNextRunTime(int64_t ms) { next_run_time_.store(ms, std::memory_order_release); }
    uint64_t remainingRuns() const { return remaining_runs_.load(std::memory_order_acquire); }
    // Start of the run under way (NowMs), 0 outside a run.
    int64_t runStart() const { return run_start_.load(std::memory_order_acquire); }

  private:
    // The state changes of a run: a change the table refuses returns false. Leaving the running
    // state after a cancel asked for it ends in cancelled instead. Under mutex_.
    bool changeStateLocked(State wanted) REQUIRES(mutex_);
    bool changeState(State wanted);

    const Id id_;
    const int64_t interval_;
    const int64_t count_;
    const TaskTag tag_;
    Body body_ GUARDED_BY(mutex_);
    std::atomic<uint8_t> state_{kNew};
    bool cancel_requested_ GUARDED_BY(mutex_) = false;  // a cancel came while running
    bool cancel_reported_ GUARDED_BY(mutex_) = false;   // one cancel answered true for it
    std::condition_variable cv_;
    platform::Mutex mutex_;
    std::atomic<int64_t> next_run_time_;
    std::atomic<uint64_t> remaining_runs_;
    std::atomic<int64_t> run_start_{0};
};

}  // namespace avbase::async_task
