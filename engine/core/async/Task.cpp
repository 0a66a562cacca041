#include "engine/core/async/Task.h"

#include <algorithm>
#include <chrono>

#include "engine/core/async/TaskTime.h"

namespace avbase::async_task {
namespace {

enum class Transition : uint8_t { kRefused, kAllowed, kAfterWaiting };

// kTransitions[current][wanted].
constexpr Transition R = Transition::kRefused;
constexpr Transition A = Transition::kAllowed;
constexpr Transition W = Transition::kAfterWaiting;
constexpr Transition kTransitions[5][5] = {
    /* new       */ {R, R, A, R, A},
    /* waiting   */ {R, R, A, R, A},
    /* running   */ {R, A, R, A, W},
    /* done      */ {R, R, R, R, R},
    /* cancelled */ {R, R, R, R, R},
};

// How long a cancel waits between looks at a running task.
constexpr int64_t kCancelWaitStepMs = 10;

Transition Lookup(uint8_t current, uint8_t wanted) {
    if (current > Task::kCancelled || wanted > Task::kCancelled) return Transition::kRefused;
    return kTransitions[current][wanted];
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

bool Task::changeState(State wanted, int64_t timeout_ms) {
    std::unique_lock lock(mutex_);
    Transition t = Lookup(state_.load(std::memory_order_relaxed), wanted);
    if (t == Transition::kRefused) return false;
    if (t == Transition::kAfterWaiting && timeout_ms >= 1) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        bool timed_out = false;
        while (state_.load(std::memory_order_relaxed) == kRunning) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                timed_out = true;
                break;
            }
            cv_.wait_until(lock,
                           std::min(deadline, now + std::chrono::milliseconds(kCancelWaitStepMs)));
        }
        if (!timed_out) {
            t = Lookup(state_.load(std::memory_order_relaxed), wanted);
            if (t == Transition::kRefused) return false;
        }
    }
    state_.store(wanted, std::memory_order_release);
    cv_.notify_all();
    return true;
}

int Task::run() {
    if (!changeState(kRunning, 0)) return kNotRun;
    uint64_t left = remaining_runs_.load(std::memory_order_acquire);
    do {
        if (left == 0) {
            changeState(kDone, 0);
            return kNotRun;
        }
    } while (!remaining_runs_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel));
    const bool more = left - 1 > 0;

    Body body;
    {
        std::lock_guard lock(mutex_);
        body = body_;
    }
    if (!body) {
        changeState(kDone, 0);
        return kNotRun;
    }
    run_start_.store(NowMs(), std::memory_order_release);
    body();
    run_start_.store(0, std::memory_order_release);
    if (more) setNextRunTime(NowMs() + interval_);
    // Refused when a cancel came meanwhile: the task stays cancelled.
    changeState(more ? kWaiting : kDone, 0);
    if (state() == kWaiting) return kRunsAgain;
    std::lock_guard lock(mutex_);
    body_ = nullptr;
    return kFinished;
}

bool Task::cancel(int64_t timeout_ms) {
    if (!changeState(kCancelled, timeout_ms)) return false;
    Body dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(body_);
        body_ = nullptr;
    }
    return true;  // the body is destroyed outside the lock
}

}  // namespace avbase::async_task
