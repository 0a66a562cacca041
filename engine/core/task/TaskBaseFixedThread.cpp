/*
 * Runs handed-over queues on an OS thread whose working state is shared between that thread and
 * the owning object. AddQueue appends an entry to `ready` and wakes the thread, which pops entries
 * one by one and calls Run on each queue outside the lock. When `ready` is empty the thread calls
 * the idle function or sleeps. Stopping is final: `running` goes false, pending entries are
 * dropped and the thread is joined, unless the caller is that thread.
 */
#include "engine/core/task/TaskBaseFixedThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/ThreadIdentity.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "platform/MutexLock.h"

namespace avbase {
namespace detail {

// Everything the OS thread touches. The thread holds it by shared pointer, so the owning
// TaskBaseFixedThread may go away (even on this thread) while the body finishes its turn.
struct FixedThreadState {
    explicit FixedThreadState(std::string thread_name) : name(std::move(thread_name)) {}

    // `weak` is empty both for a queue that has been destroyed and for one never held by
    // shared_ptr; shared_owned, recorded at hand-over, tells them apart. `raw` also serves as the
    // key for RemoveQueue.
    struct Entry {
        SerialTaskQueue* raw = nullptr;
        std::weak_ptr<SerialTaskQueue> weak;
        bool shared_owned = false;  // false: a queue not owned by shared_ptr, run through raw
    };

    // Wait until woken (a queue added, the idle function replaced, stop) or the deadline.
    void Wait(platform::MutexLock& lock, int32_t timeout_ms) REQUIRES(mutex) {
        // Comparing a counter lets a wake count even when `ready` is still empty, as after
        // SetIdleFunction, while spurious wake-ups go back to sleep.
        const uint64_t seen = wakes;
        auto woken = [&]() REQUIRES(mutex) { return !running || !ready.empty() || wakes != seen; };
        if (timeout_ms < 0) {
            cv.wait(lock.native(), woken);
        } else {
            cv.wait_for(lock.native(), std::chrono::milliseconds(timeout_ms), woken);
        }
    }

    const std::string name;
    platform::Mutex mutex;
    std::condition_variable cv;
    std::deque<Entry> ready GUARDED_BY(mutex);
    bool running GUARDED_BY(mutex) = true;
    uint64_t wakes GUARDED_BY(mutex) = 0;
    // Shared so that the thread can copy the pointer under the lock and call the function outside
    // it, even if SetIdleFunction replaces it meanwhile.
    std::shared_ptr<std::function<int32_t()>> idle_function GUARDED_BY(mutex);
    std::atomic<bool> statistics_enabled{false};
    std::atomic<int64_t> busy_us{0};
    std::atomic<int64_t> idle_us{0};
    // Holds the "no thread" id until the body starts, so IsCurrentThread answers false for every
    // caller before then.
    std::atomic<std::thread::id> thread_id{};
};

namespace {

void ThreadBody(const std::shared_ptr<FixedThreadState>& state) {
    FixedThreadState& s = *state;
    s.thread_id.store(std::this_thread::get_id());
    SetCurrentThreadName(s.name);
    // 0 means no mark yet: if statistics are first switched on later, the first reading only sets
    // the mark and adds no time.
    int64_t mark_us = s.statistics_enabled.load() ? TimeMicros() : 0;
    for (;;) {
        std::shared_ptr<std::function<int32_t()>> idle;
        {
            platform::MutexLock lock(s.mutex);
            if (!s.running) break;
            if (s.ready.empty()) {
                idle = s.idle_function;
                if (!idle) s.Wait(lock, TaskBaseFixedThread::kIdleWakeMs);
            }
        }
        if (idle) {
            const int32_t wait_ms = (*idle)();
            platform::MutexLock lock(s.mutex);
            // The idle function ran without the lock, so a queue may have arrived or a stop been
            // asked for since; sleeping without this test would delay them. An answer of 5 sleeps
            // at most 5 ms, -1 until woken, and 0 skips the sleep.
            if (s.running && s.ready.empty() && wait_ms != 0) {
                s.Wait(lock, wait_ms < 0 ? -1 : wait_ms);
            }
        }
        if (s.statistics_enabled.load(std::memory_order_relaxed)) {
            const int64_t now = TimeMicros();
            // Idle time covers the sleep and the idle function's own run.
            if (mark_us) s.idle_us.fetch_add(now - mark_us, std::memory_order_relaxed);
            mark_us = now;
        }
        // Drains until `ready` is empty, so the idle function is not called while queues keep
        // arriving. The lock covers just the pop, which lets a running queue call AddQueue.
        for (;;) {
            FixedThreadState::Entry entry;
            {
                platform::MutexLock lock(s.mutex);
                if (!s.running || s.ready.empty()) break;
                entry = std::move(s.ready.front());
                s.ready.pop_front();
            }
            // The locked pointer keeps the queue alive for the whole Run.
            if (auto queue = entry.weak.lock()) {
                queue->Run();
            } else if (!entry.shared_owned) {
                entry.raw->Run();
            }
        }
        if (s.statistics_enabled.load(std::memory_order_relaxed)) {
            const int64_t now = TimeMicros();
            if (mark_us) s.busy_us.fetch_add(now - mark_us, std::memory_order_relaxed);
            mark_us = now;
        }
    }
    RTC_LOG(kRtcLsInfo) << "thread this=" << &s << ", name=" << s.name << " is stop compleate.";
}

}  // namespace
}  // namespace detail

TaskBaseFixedThread::TaskBaseFixedThread(std::string name)
    : state_(std::make_shared<detail::FixedThreadState>(std::move(name))) {
    // The lambda copies state_ and does not capture `this`, so the thread never touches the object
    // itself.
    os_thread_ = std::thread([state = state_] { detail::ThreadBody(state); });
    char text[32];
    snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(os_thread_.native_handle()));
    thread_id_text_ = text;
}

TaskBaseFixedThread::~TaskBaseFixedThread() {
    StopAndJoin(true);
}

void TaskBaseFixedThread::Stop() {
    StopAndJoin(false);
}

void TaskBaseFixedThread::StopAndJoin(bool from_destructor) {
    {
        platform::MutexLock lock(state_->mutex);
        state_->running = false;
        state_->ready.clear();
        ++state_->wakes;
    }
    state_->cv.notify_all();
    // Held through the join so that of two concurrent stoppers one joins and the other then finds
    // nothing joinable. The state mutex is already free here, as the body needs it to see the
    // stop.
    platform::MutexLock lock(join_mutex_);
    const bool on_own_thread =
        os_thread_.joinable() && os_thread_.get_id() == std::this_thread::get_id();
    if (os_thread_.joinable() && !on_own_thread) {
        if (!from_destructor) {
            RTC_LOG(kRtcLsInfo) << "TaskBaseFixedThread::Stop(). this=" << this
                                << ", name=" << state_->name;
        }
        os_thread_.join();
        return;
    }
    if (!from_destructor) {
        RTC_LOG(kRtcLsError) << "TaskBaseFixedThread::Stop() not joined. this=" << this
                             << ", name=" << state_->name << ", thread=" << thread_id_text_
                             << ", thread_id_=" << state_->thread_id.load()
                             << ", caller=" << std::this_thread::get_id();
    }
    // Released on its own thread: the body ends by itself after the turn under way.
    if (on_own_thread && from_destructor) os_thread_.detach();
}

int32_t TaskBaseFixedThread::AddQueue(SerialTaskQueue* queue) {
    if (!queue) return -1;
    detail::FixedThreadState::Entry entry;
    entry.raw = queue;
    entry.weak = queue->weak_from_this();
    entry.shared_owned = !entry.weak.expired();
    {
        platform::MutexLock lock(state_->mutex);
        if (!state_->running) return -1;
        // Entries are not merged: a queue handed over twice is run twice.
        state_->ready.push_back(std::move(entry));
        ++state_->wakes;
    }
    state_->cv.notify_all();
    return 0;
}

// Drops waiting entries only; a Run already under way has left `ready` and is not waited for.
int32_t TaskBaseFixedThread::RemoveQueue(SerialTaskQueue* queue) {
    platform::MutexLock lock(state_->mutex);
    std::erase_if(state_->ready, [queue](const auto& e) { return e.raw == queue; });
    return 0;
}

void TaskBaseFixedThread::SetStatisticsEnabled(bool enabled) {
    state_->statistics_enabled.store(enabled);
}

// Taking the figures resets them, even when the answer is -1. With 30000 us busy and 90000 us idle
// the result is 25. A sleep or drain still under way is counted only once it ends.
int32_t TaskBaseFixedThread::GetLoadPercent() {
    const int64_t busy = state_->busy_us.exchange(0);
    const int64_t idle = state_->idle_us.exchange(0);
    if (!state_->statistics_enabled.load() || busy + idle <= 0) return -1;
    return static_cast<int32_t>(busy * 100 / (busy + idle));
}

std::string TaskBaseFixedThread::GetThreadIdText() const {
    return thread_id_text_;
}

std::string TaskBaseFixedThread::GetName() const {
    return state_->name;
}

void TaskBaseFixedThread::Run() {
    // The body runs on the OS thread started by the constructor; nothing to do for other callers.
}

void TaskBaseFixedThread::SetIdleFunction(std::function<int32_t()> fn) {
    {
        platform::MutexLock lock(state_->mutex);
        // An empty function is stored as null, which returns the thread to its kIdleWakeMs sleep.
        state_->idle_function =
            fn ? std::make_shared<std::function<int32_t()>>(std::move(fn)) : nullptr;
        ++state_->wakes;
    }
    state_->cv.notify_all();
}

bool TaskBaseFixedThread::IsCurrentThread() const {
    return state_->thread_id.load() == std::this_thread::get_id();
}

}  // namespace avbase
