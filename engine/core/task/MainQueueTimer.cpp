/*
 * Runs a repeating or one-time tick on the main queue, timed by the default looper. Make posts a
 * looper task whose closure holds the State weakly; when due, it queues a closure on MainQueue
 * that holds the State strongly and runs the tick. The queued flag keeps at most one tick waiting,
 * and the valid flag is checked on both threads, so a tick queued before an invalidation is
 * dropped if it has not started. The owner, the destructor and a one-shot's own tick all end the
 * timer through State::Invalidate.
 */
#include "engine/core/task/MainQueueTimer.h"

#include <atomic>
#include <limits>
#include <utility>

#include "engine/core/async/TaskLooper.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/task/MainQueue.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"

namespace avbase {

namespace {

// How long Invalidate waits for a looper run that is posting a tick (it only posts).
constexpr int64_t kMainQueueTimerCancelWaitMs = 1000;

}  // namespace

struct MainQueueTimer::State {
    State(const Location& from, bool repeats, std::function<void()> tick)
        : from(from),
          repeats(repeats),
          tick(std::make_shared<std::function<void()>>(std::move(tick))) {}

    // Ends the timer; the tick function goes with the last holder (a running tick keeps it).
    void Invalidate() {
        // Cleared before the mutex is taken. Make checks this flag under the same mutex before
        // storing the task, so either the task is found here or Make sees the flag and cancels it
        // itself.
        valid.store(false, std::memory_order_release);
        std::shared_ptr<async_task::Task> looper_task;
        std::shared_ptr<std::function<void()>> dropped;
        {
            platform::MutexLock lock(mutex);
            // Both are moved out under the lock but cancelled and released after it, since cancel
            // may wait and destroying the tick may run the captures' destructors. A second call
            // finds them null.
            looper_task = std::move(task);
            dropped = std::move(tick);
        }
        if (looper_task) looper_task->cancel(kMainQueueTimerCancelWaitMs);
    }

    const Location from;
    const bool repeats;
    std::atomic<bool> valid{true};
    std::atomic<bool> queued{false};  // a tick waits on the main queue
    platform::Mutex mutex;
    std::shared_ptr<std::function<void()>> tick GUARDED_BY(mutex);
    std::shared_ptr<async_task::Task> task GUARDED_BY(mutex);
};

namespace {

// On the main queue: one tick, unless the timer has been invalidated meanwhile.
void MainQueueTimerRunTick(const std::shared_ptr<MainQueueTimer::State>& state) {
    // Cleared before the tick runs, so an interval that passes during a long tick can queue one
    // more.
    state->queued.store(false, std::memory_order_release);
    if (!state->valid.load(std::memory_order_acquire)) return;
    std::shared_ptr<std::function<void()>> tick;
    {
        platform::MutexLock lock(state->mutex);
        // The copied pointer keeps the function alive even if the tick invalidates or destroys its
        // own timer.
        tick = state->tick;
    }
    if (!tick) return;
    // Done before the call, so IsValid is already false inside a one-shot's tick.
    if (!state->repeats) state->Invalidate();
    (*tick)();
}

// On the looper: hands a due tick to the main queue, unless one is still waiting there.
void MainQueueTimerFire(const std::weak_ptr<MainQueueTimer::State>& weak) {
    const std::shared_ptr<MainQueueTimer::State> state = weak.lock();
    if (!state || !state->valid.load(std::memory_order_acquire)) return;
    // Missed ticks merge: at a 10 ms interval with the main queue blocked for 50 ms, one tick
    // waits, not five.
    if (state->queued.exchange(true, std::memory_order_acq_rel)) return;
    if (MainQueue::Async(state->from, [state] { MainQueueTimerRunTick(state); }) != kTaskOk) {
        // Without this reset a refused post would block the ticks of later intervals.
        state->queued.store(false, std::memory_order_release);
    }
}

}  // namespace

MainQueueTimer::MainQueueTimer(PrivateKey, std::shared_ptr<State> state)
    : state_(std::move(state)) {}

MainQueueTimer::~MainQueueTimer() {
    // Does not wait for a tick already running on the main queue.
    state_->Invalidate();
}

std::unique_ptr<MainQueueTimer> MainQueueTimer::Repeating(const Location& from, int64_t interval_ms,
                                                          std::function<void()> tick) {
    return Make(from, interval_ms < 1 ? 1 : interval_ms, true, std::move(tick));
}

std::unique_ptr<MainQueueTimer> MainQueueTimer::Once(const Location& from, int64_t delay_ms,
                                                     std::function<void()> tick) {
    return Make(from, delay_ms < 0 ? 0 : delay_ms, false, std::move(tick));
}

std::unique_ptr<MainQueueTimer> MainQueueTimer::Make(const Location& from, int64_t interval_ms,
                                                     bool repeats, std::function<void()> tick) {
    // Read before tick is moved into the State below.
    const bool empty = !tick;
    auto state = std::make_shared<State>(from, repeats, std::move(tick));
    // Callers get a timer object even when setup fails; it is then already invalid, which IsValid
    // shows.
    auto timer = std::make_unique<MainQueueTimer>(PrivateKey(), state);
    if (empty) {
        RTC_LOG(kRtcLsError) << "MainQueueTimer without a tick, from " << from.function_name()
                             << " " << from.file_line();
        state->Invalidate();
        return timer;
    }
    const std::weak_ptr<State> weak = state;
    auto fire = [weak] { MainQueueTimerFire(weak); };
    const async_task::TaskTag tag("tick", "MainQueueTimer");
    std::shared_ptr<async_task::Task> task =
        repeats ? async_task::PostRepeatingTask(fire, interval_ms,
                                                std::numeric_limits<int64_t>::max(), false, tag)
                : async_task::PostDelayedTask(fire, interval_ms, tag);
    if (!task) {
        RTC_LOG(kRtcLsError) << "MainQueueTimer: the default looper does not run; no timer from "
                             << from.function_name() << " " << from.file_line();
        state->Invalidate();
        return timer;
    }
    {
        platform::MutexLock lock(state->mutex);
        // A one-shot with a short delay may fire and invalidate itself before its task is stored
        // here. Nulling the local task marks it as handed over, so the cancel below is skipped.
        if (state->valid.load(std::memory_order_acquire)) {
            state->task = task;
            task = nullptr;
        }
    }
    // Invalidated while the task was being posted: it must not run on.
    if (task) task->cancel(kMainQueueTimerCancelWaitMs);
    return timer;
}

void MainQueueTimer::Invalidate() {
    state_->Invalidate();
}

bool MainQueueTimer::IsValid() const {
    return state_->valid.load(std::memory_order_acquire);
}

}  // namespace avbase
