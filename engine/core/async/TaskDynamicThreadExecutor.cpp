/*
 * Runs the looper's step on threads that hand the loop over to one another. start() and a forced
 * wakeup() reach addThreadLocked(), which gives a new thread the next index and stores it as the
 * generation; threadBody() then steps and sleeps for as long as the generation equals its index. A
 * replaced thread leaves the loop, takes itself off the live set and signals, after which
 * reapFinishedLocked() joins it. signal() and sleep() share a wake count under a mutex of their
 * own.
 */
#include "engine/core/async/TaskDynamicThreadExecutor.h"

#include <chrono>

#include "engine/base/PlatformUtils.h"
#include "engine/core/async/SystemLog.h"
#include "platform/MutexLock.h"

namespace avbase::async_task {

TaskDynamicThreadExecutor::TaskDynamicThreadExecutor(std::string name, RunFunction run,
                                                     uint64_t max_threads, int64_t granularity_ms)
    : TaskExecutor(max_threads <= 1 ? kTypeSingleThread : kTypeThreadPool, std::move(name),
                   std::move(run)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      granularity_(granularity_ms) {}

TaskDynamicThreadExecutor::~TaskDynamicThreadExecutor() {
    stop();
}

bool TaskDynamicThreadExecutor::start() {
    if (!TaskExecutor::start()) return false;
    if (!tryAddNewThread()) {
        detail::SystemLog("[%s:%d] %s <%p> try add new thread for start fail", __func__, __LINE__,
                          name().c_str(), static_cast<void*>(this));
        return false;
    }
    return true;
}

bool TaskDynamicThreadExecutor::stop() {
    // The base call clears the running flag before the pool mutex is taken. A concurrent
    // addThreadLocked() has then either put its thread in the list swapped out below or sees the
    // flag and adds none.
    if (!TaskExecutor::stop()) return false;
    std::vector<Worker> threads;
    {
        platform::MutexLock lock(pool_mutex_);
        // Indexes begin at 1, so 0 matches no thread and every loop ends at its next check.
        generation_.store(0, std::memory_order_release);
        threads.swap(threads_);
    }
    // The joins run without the pool mutex, because a leaving thread locks it in threadBody() and
    // would otherwise never finish.
    signal();
    for (Worker& w : threads) {
        if (!w.thread.joinable()) continue;
        if (w.thread.get_id() == std::this_thread::get_id()) {
            w.thread.detach();  // stopped from one of its own tasks: it ends after this step
        } else {
            w.thread.join();
        }
    }
    return true;
}

void TaskDynamicThreadExecutor::reapFinishedLocked() {
    // A thread whose index left the live set has passed its last use of the pool mutex and is
    // returning, so joining it here waits at most for that return.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (live_indexes_.count(it->index) == 0 && it->thread.joinable() &&
            it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

bool TaskDynamicThreadExecutor::tryAddNewThread() {
    {
        platform::MutexLock lock(pool_mutex_);
        if (!addThreadLocked()) return false;
    }
    signal();  // an older thread asleep between steps wakes up and retires
    return true;
}

bool TaskDynamicThreadExecutor::addThreadLocked() {
    if (!running()) return false;
    reapFinishedLocked();
    const uint64_t count = thread_count_.load(std::memory_order_acquire);
    // A replaced thread still counts until its step returns. With a maximum of 3 and three threads
    // stuck in tasks, a further forced wake-up fails here.
    if (count >= max_threads_) {
        detail::SystemLog("[%s:%d] %s <%p> current thread count(%zu) > max thread count(%zu)",
                          __func__, __LINE__, name().c_str(), static_cast<void*>(this),
                          static_cast<size_t>(count), static_cast<size_t>(max_threads_));
        return false;
    }
    thread_count_.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t index = generation_.load(std::memory_order_acquire) + 1;
    generation_.store(index, std::memory_order_release);
    // Registered under the same lock that adds the thread, since reapFinishedLocked() takes an
    // index absent from the live set as a finished thread and would join it.
    live_indexes_.insert(index);
    threads_.push_back(Worker{index, std::thread([this, index] { threadBody(index); })});
    return true;
}

bool TaskDynamicThreadExecutor::wakeup(bool force) {
    if (!running()) return false;
    signal();
    if (!force) return true;
    if (tryAddNewThread()) return true;
    detail::SystemLog("[%s:%d] %s <%p> try add new thread fail in force wakeup", __func__, __LINE__,
                      name().c_str(), static_cast<void*>(this));
    return false;
}

int64_t TaskDynamicThreadExecutor::threadCount() const {
    return static_cast<int64_t>(thread_count_.load(std::memory_order_acquire));
}

std::string TaskDynamicThreadExecutor::threadName(uint64_t index) const {
    if (type() == kTypeSingleThread) return name();
    return name() + std::to_string(index);
}

void TaskDynamicThreadExecutor::threadBody(uint64_t index) {
    avbase::util::SetThreadName(threadName(index).c_str());
    uint64_t seen_wake_count = 0;
    while (generation_.load(std::memory_order_acquire) == index) {
        // The flag is cleared before reaping, so a thread that retires afterwards sets it again
        // and is picked up on a later step.
        if (reap_pending_.exchange(false, std::memory_order_acq_rel)) {
            platform::MutexLock lock(pool_mutex_);
            reapFinishedLocked();
        }
        const int64_t wait = runOnce();
        if (generation_.load(std::memory_order_acquire) != index) break;
        int64_t s;
        // With a granularity of 10, a wait of -1 sleeps until signalled, 8 steps again at once,
        // and 25 sleeps 20 ms, half a granularity short.
        if (wait < 1) {
            s = wait;
        } else if (wait <= granularity_) {
            s = 0;
        } else {
            s = static_cast<int64_t>(static_cast<double>(wait) - granularity_ / 2.0);
        }
        sleep(s, seen_wake_count);
    }
    {
        platform::MutexLock lock(pool_mutex_);
        if (live_indexes_.erase(index) > 0) {
            // A retired thread (not a stop): the active thread joins it at its next step.
            if (generation_.load(std::memory_order_acquire) != 0) {
                reap_pending_.store(true, std::memory_order_release);
            }
            thread_count_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    signal();
}

void TaskDynamicThreadExecutor::sleep(int64_t ms, uint64_t& seen) {
    platform::MutexLock lock(sleep_mutex_);
    const auto signalled = [&]() REQUIRES(sleep_mutex_) { return wake_count_ != seen; };
    // Comparing under the mutex keeps a wake-up that came during the step: with seen at 4 and the
    // count now 5, the thread does not sleep and leaves with seen at 5.
    if (ms != 0 && !signalled()) {
        if (ms > 0) {
            sleep_cv_.wait_for(lock.native(), std::chrono::milliseconds(ms), signalled);
        } else {
            sleep_cv_.wait(lock.native(), signalled);
        }
    }
    seen = wake_count_;
}

void TaskDynamicThreadExecutor::signal() {
    platform::MutexLock lock(sleep_mutex_);
    ++wake_count_;
    sleep_cv_.notify_all();
}

}  // namespace avbase::async_task
