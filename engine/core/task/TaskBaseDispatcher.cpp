/*
 * Turns registered periods and delays into posts on serial queues, all timed by a single loop
 * thread. Registering puts a record into the schedule under mutex_ and then wakes the loop. A turn
 * of the loop asks the schedule how long to sleep, waits on wake_cv_ if needed, collects what is
 * due under mutex_ and posts it with no lock held. mutex_ and wake_mutex_ are never held together;
 * running_ and generation_ are atomic so that the sleeping loop can test them under wake_mutex_
 * alone. Registrations need a successful Start first, and the last Stop empties the schedule.
 */
#include "engine/core/task/TaskBaseDispatcher.h"

#include <chrono>
#include <system_error>

#include "engine/core/rtc/RealTimeClock.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/ThreadIdentity.h"
#include "platform/MutexLock.h"

namespace avbase {
namespace {

// Ids of loopers and timers; the first handed out is 1.
std::atomic<uint64_t> g_next_id{1};

int64_t NowMs() {
    return GetRealTimeClock()->TimeInMilliseconds();
}

int32_t PostToQueue(SerialTaskQueue& queue, const std::shared_ptr<CoreTask>& task) {
    return queue.PostTask(task);
}

}  // namespace

// The instance is never destroyed, so a loop thread that Stop has detached can still use its
// members while it finishes.
TaskBaseDispatcher& TaskBaseDispatcher::GetInstance() {
    static ::platform::NoDestructor<TaskBaseDispatcher> instance;
    return instance.get();
}

// Both tests are needed. The first Start gives its loop generation 1, Stop moves the number to 2
// and the next Start to 3; a loop of generation 1 that is still finishing then sees running_ true
// again but leaves because 3 is not 1.
bool TaskBaseDispatcher::ShouldRun(uint64_t generation) const {
    return running_.load(std::memory_order_acquire) &&
           generation_.load(std::memory_order_acquire) == generation;
}

void TaskBaseDispatcher::Start() {
    platform::MutexLock lock(mutex_);
    // Counted before the thread exists, so a start that fails still needs its own Stop. If the
    // first start fails and the second succeeds, the count is 2 and two stops are needed.
    ++start_count_;
    // Also after a start whose thread could not be made: every start tries again.
    if (running_.load()) return;
    const uint64_t generation = generation_.fetch_add(1) + 1;
    // Set before the thread is made: a new loop that saw false here would end at once.
    running_.store(true);
    try {
        thread_ = std::thread([this, generation] { Loop(generation); });
    } catch (const std::system_error& e) {
        // Registrations are refused with the state error until a later start succeeds.
        running_.store(false);
        RTC_LOG(kRtcLsError) << "dispatcher thread start failed: " << e.what();
        return;
    }
    RTC_LOG(kRtcLsInfo) << "dispatcher start thread.id=" << thread_.native_handle();
}

void TaskBaseDispatcher::Stop() {
    std::thread old_thread;
    detail::DispatchSchedule::Released released;
    {
        platform::MutexLock lock(mutex_);
        if (start_count_ == 0) {
            RTC_LOG(kRtcLsError) << "dispatcher stop without a start";
            return;
        }
        --start_count_;
        // The count can reach 0 with running_ false when no thread could be made; there is then
        // nothing to clear or join.
        if (start_count_ != 0 || !running_.load()) return;
        RTC_LOG(kRtcLsInfo) << "dispatcher stop begin";
        running_.store(false);
        generation_.fetch_add(1);
        schedule_.Clear(released);
        // Moved out so that the join happens without mutex_, which the loop needs in order to
        // finish its turn. It also leaves thread_ empty, as assigning to a joinable std::thread in
        // the next Start would end the process.
        old_thread = std::move(thread_);
    }
    {
        // Passing through wake_mutex_ after running_ is cleared closes a gap: the loop has either
        // not yet tested its condition and will see the stop, or is already waiting and gets the
        // notification.
        platform::MutexLock lock(wake_mutex_);
        wake_ = false;
    }
    wake_cv_.notify_all();
    if (old_thread.joinable()) {
        // A looper of an inline queue runs on the dispatcher thread and may stop it.
        if (old_thread.get_id() == std::this_thread::get_id()) {
            // Joining itself would fail, so the loop is let go; it posts the rest of what it had
            // collected and then leaves at the ShouldRun test.
            old_thread.detach();
        } else {
            old_thread.join();
        }
    }
    RTC_LOG(kRtcLsInfo) << "dispatcher stop end";
    // `released` goes here, outside every lock: it may hold the last reference to a queue.
}

void TaskBaseDispatcher::Wake() {
    {
        platform::MutexLock lock(wake_mutex_);
        // The flag stays set until the loop next reaches its sleep, so a wake that arrives between
        // ComputeWait and the wait is not lost; it costs at most a turn with no sleep.
        wake_ = true;
    }
    wake_cv_.notify_all();
}

void TaskBaseDispatcher::Loop(uint64_t generation) {
    SetCurrentThreadName(kThreadName);
    while (ShouldRun(generation)) {
        int32_t wait_ms = 0;
        {
            platform::MutexLock lock(mutex_);
            wait_ms = schedule_.ComputeWait(NowMs());
        }
        if (wait_ms > 0) {
            platform::MutexLock lock(wake_mutex_);
            if (!wake_) {
                wake_cv_.wait_for(
                    lock.native(), std::chrono::milliseconds(wait_ms),
                    [&]() REQUIRES(wake_mutex_) { return wake_ || !ShouldRun(generation); });
            }
            wake_ = false;
        }
        // Read again because the sleep has moved the clock on; loopers and timers of this turn are
        // all judged by this one time.
        const int64_t now = NowMs();
        detail::DispatchSchedule::Due due;
        {
            platform::MutexLock lock(mutex_);
            // Tested again under mutex_, where Stop changes the generation. Without it an old loop
            // could collect records registered after a restart, which belong to the new loop.
            if (!ShouldRun(generation)) break;
            due = schedule_.CollectDue(now);
        }
        // Posting is done without mutex_ because an inline queue runs the body right here, and
        // that body may register, unregister or stop, all of which take mutex_.
        for (const auto& looper : due.loopers) {
            detail::DispatchSchedule::StepLooper(*looper, now, PostToQueue);
        }
        // A failed post of a timer is ignored (a one-shot timer is then gone).
        for (const auto& timer : due.timers) timer->queue->PostTask(timer->task);
    }
}

LooperHandle TaskBaseDispatcher::RegisterLoop(const std::shared_ptr<SerialTaskQueue>& queue,
                                              int32_t period_ms, std::function<void()> body,
                                              const Location& location, bool compensate) {
    if (!queue || period_ms < 1 || !body) {
        RTC_LOG(kRtcLsError) << "register loop param err task_q=" << queue.get()
                             << ", loop_ms=" << period_ms;
        return nullptr;
    }
    LooperHandle handle;
    {
        platform::MutexLock lock(mutex_);
        if (!running_.load()) {
            RTC_LOG(kRtcLsError) << "TaskBaseDispatcher state error, running is false";
            return nullptr;
        }
        auto record = std::make_shared<detail::LooperRecord>();
        record->queue = queue;
        record->task = std::make_shared<detail::LooperTask>(location, std::move(body));
        record->period_ms = period_ms;
        record->id = g_next_id.fetch_add(1);
        // The first run comes one full period after registration: registered at 1000 with a period
        // of 20, the looper is due at 1020.
        record->next_ms = NowMs() + period_ms;
        record->compensate = compensate;
        // The handle holds its own copy of the id and not the record, so a caller that keeps it
        // does not keep the queue alive. It must be made before the record is moved away.
        handle = std::make_shared<uint64_t>(record->id);
        schedule_.AddLooper(std::move(record));
        RTC_LOG(kRtcLsInfo) << "register loop task_q " << queue.get() << " loop_ms " << period_ms
                            << " size " << schedule_.looper_count() << "looper_mini_wait_ms_ "
                            << schedule_.mini_wait_ms() << " comensate " << (compensate ? 1 : 0)
                            << " succ";
    }
    // The loop may be asleep for longer than the new period, so it has to work out its wait again.
    Wake();
    return handle;
}

int32_t TaskBaseDispatcher::UnregisterLoop(const SerialTaskQueue* queue,
                                           const LooperHandle& handle) {
    if (!queue || !handle) {
        RTC_LOG(kRtcLsError) << "unregister loop param err task_q " << queue << " task id "
                             << handle.get();
        return kTaskErrorInvalidParam;
    }
    // Declared outside the locked block so that the record, and with it perhaps the last reference
    // to the queue, is released after mutex_.
    std::shared_ptr<detail::LooperRecord> removed;
    {
        platform::MutexLock lock(mutex_);
        if (!running_.load()) {
            RTC_LOG(kRtcLsError) << "TaskBaseDispatcher state error, running is false";
            return kTaskErrorNotReady;
        }
        removed = schedule_.RemoveLooper(queue, *handle);
        if (!removed) {
            RTC_LOG(kRtcLsError) << "unregister loop task_q " << queue << " task_id " << *handle
                                 << " not find";
            return kTaskErrorNotFound;
        }
        RTC_LOG(kRtcLsInfo) << "unregister loop task_q " << queue << " task_id " << *handle
                            << " size " << schedule_.looper_count() << " succ";
        // Runs already posted then do nothing.
        removed->task->Cancel();
    }
    Wake();
    return kTaskOk;
}

std::shared_ptr<TimerHandle> TaskBaseDispatcher::RegisterTimer(
    const std::shared_ptr<SerialTaskQueue>& queue, const std::shared_ptr<CoreTask>& task,
    int32_t interval_ms, uint64_t* id, bool repeat, int32_t* error) {
    if (!queue || !task || interval_ms < 1) {
        RTC_LOG(kRtcLsError) << "register timer param err task_q " << queue.get() << " task "
                             << task.get() << " interval_ms " << interval_ms;
        if (error) *error = kTaskRefused;
        return nullptr;
    }
    std::shared_ptr<detail::TimerTask> timer;
    {
        platform::MutexLock lock(mutex_);
        if (!running_.load()) {
            RTC_LOG(kRtcLsError) << "TaskBaseDispatcher state error, running is false";
            if (error) *error = kTaskErrorNotReady;
            return nullptr;
        }
        const uint64_t timer_id = g_next_id.fetch_add(1);
        // Written while mutex_ is held, so the caller's id is set before the loop can collect the
        // timer and run its task.
        if (id) *id = timer_id;
        timer = std::make_shared<detail::TimerTask>(task, timer_id, repeat);
        auto record = std::make_shared<detail::TimerRecord>();
        record->queue = queue;
        record->task = timer;
        record->interval_ms = interval_ms;
        record->repeat = repeat;
        record->id = timer_id;
        record->next_ms = NowMs() + interval_ms;
        schedule_.AddTimer(std::move(record));
    }
    Wake();
    return timer;
}

int32_t TaskBaseDispatcher::UnregisterTimer(const std::shared_ptr<TimerHandle>& handle) {
    detail::TimerTask* timer = handle ? handle->AsTimerTask() : nullptr;
    if (!timer) return kTaskErrorInvalidParam;
    const uint8_t state = timer->state();
    std::shared_ptr<detail::TimerRecord> removed;
    // A timer already cancelled is not looked up again, which spares a second unregister the "not
    // find" error line.
    if (state != detail::kTimerCancelledLate && state != detail::kTimerCancelled) {
        platform::MutexLock lock(mutex_);
        if (!running_.load()) {
            RTC_LOG(kRtcLsError) << "TaskBaseDispatcher state error, running is false";
        } else {
            removed = schedule_.RemoveTimer(timer->GetId());
            if (!removed) {
                RTC_LOG(kRtcLsError) << "unregister timer id " << timer->GetId() << " not find";
            }
        }
    }
    // The result comes from the timer's own state and not from the lookup, so cancelling also
    // works when the dispatcher has stopped or the record has already left the schedule.
    return timer->Cancel();
}

// Works whether or not the dispatcher runs. Loopers are also cancelled, which makes their posted
// runs do nothing; timers are only taken out of the schedule.
int32_t TaskBaseDispatcher::RemoveQueue(const SerialTaskQueue* queue) {
    detail::DispatchSchedule::Released released;
    {
        platform::MutexLock lock(mutex_);
        schedule_.RemoveQueue(queue, released);
    }
    for (const auto& looper : released.loopers) looper->task->Cancel();
    return kTaskOk;
}

int32_t TaskBaseDispatcher::LooperMiniWaitMs() {
    platform::MutexLock lock(mutex_);
    return schedule_.mini_wait_ms();
}

}  // namespace avbase
