#include "engine/core/async/Task.h"

#include <algorithm>
#include <chrono>

#include "engine/core/async/TaskTime.h"
#include "platform/MutexLock.h"

namespace avbase::async_task {
namespace {

// kAllowed[current][wanted]: the changes of a run, and a cancel of a task that is not running.
// A cancel of a running task is handled by cancel() itself.
constexpr bool A = true;
constexpr bool R = false;
constexpr bool kAllowed[5][5] = {
    /* new       */ {R, R, A, R, A},
    /* waiting   */ {R, R, A, R, A},
    /* running   */ {R, A, R, A, R},
    /* done      */ {R, R, R, R, R},
    /* cancelled */ {R, R, R, R, R},
};

// How long a cancel waits between looks at a running task.
constexpr int64_t kCancelWaitStepMs = 10;

bool Allowed(uint8_t current, uint8_t wanted) {
    return current <= Task::kCancelled && wanted <= Task::kCancelled && kAllowed[current][wanted];
}

}  // namespace

Task::Task(Id id, int64_t interval_ms, int64_t count, TaskTag tag, Body body)
    : id_(id),
      interval_(std::max<int64_t>(interval_ms, 0)),
      count_(count == 0 ? 1 : count),
      tag_(std::move(tag)),
      body_(std::move(body)),
      next_run_time_(NowMs() + interval_),
      remaining_runs_(count_ > 0 ? static_cast<uint64_t>(count_) : 0) {}

bool Task::changeStateLocked(State wanted) {
    const uint8_t current = state_.load(std::memory_order_relaxed);
    if (!Allowed(current, wanted)) return false;
    if (current == kRunning && cancel_requested_) wanted = kCancelled;
    state_.store(wanted, std::memory_order_release);
    cv_.notify_all();
    return true;
}

bool Task::changeState(State wanted) {
    platform::MutexLock lock(mutex_);
    return changeStateLocked(wanted);
}

int Task::run() {
    if (!changeState(kRunning)) return kNotRun;
    uint64_t left = remaining_runs_.load(std::memory_order_acquire);
    do {
        if (left == 0) {
            changeState(kDone);
            return kNotRun;
        }
    } while (!remaining_runs_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel));
    const bool more = left - 1 > 0;

    Body body;
    {
        platform::MutexLock lock(mutex_);
        body = body_;
    }
    if (!body) {
        changeState(kDone);
        return kNotRun;
    }
    run_start_.store(NowMs(), std::memory_order_release);
    body();
    run_start_.store(0, std::memory_order_release);
    if (more) setNextRunTime(NowMs() + interval_);
    // A cancel that came meanwhile makes this the last run: the task ends cancelled.
    changeState(more ? kWaiting : kDone);
    if (state() == kWaiting) return kRunsAgain;
    platform::MutexLock lock(mutex_);
    body_ = nullptr;
    return kFinished;
}

bool Task::cancel(int64_t timeout_ms) {
    Body dropped;  // destroyed outside the lock
    {
        platform::MutexLock lock(mutex_);
        if (state_.load(std::memory_order_relaxed) == kRunning) {
            // The run under way is the last one; wait for it to return.
            cancel_requested_ = true;
            if (timeout_ms >= 1) {
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
                while (state_.load(std::memory_order_relaxed) == kRunning) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now >= deadline) break;
                    cv_.wait_until(
                        lock.native(),
                        std::min(deadline, now + std::chrono::milliseconds(kCancelWaitStepMs)));
                }
            }
            // Still running: not cancelled yet. Ended: cancelled by this request, reported once.
            if (state_.load(std::memory_order_relaxed) != kCancelled || cancel_reported_) {
                return false;
            }
        } else if (!changeStateLocked(kCancelled)) {
            return false;
        }
        cancel_reported_ = true;
        dropped = std::move(body_);
        body_ = nullptr;
    }
    return true;
}

}  // namespace avbase::async_task
