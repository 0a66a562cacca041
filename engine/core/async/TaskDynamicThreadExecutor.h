#pragma once
// The thread executor of a looper. One thread runs the loop at a time; when the looper finds a
// task blocked while other work waits it wakes the executor with force, which starts a fresh
// thread (up to the maximum) that takes over the loop. Only the newest thread (the one whose
// index equals the generation) keeps looping: an older thread ends once its current step
// returns, and the looping thread joins it at its next step. stop() ends and joins every thread and
// resets the generation, so a later start begins again at index 1. Threads are named the looper's
// name followed by their index, or the bare name for the single-thread form (maximum 1).
//
// Thread contract: start, stop, wakeup and tryAddNewThread may be called from any thread; the
// pool mutex guards the thread bookkeeping, the sleep mutex the wake count. stop() must not be
// the last thing a task of this executor does before its thread would need to be joined (a stop
// from one of its own threads detaches that thread instead).

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/async/TaskExecutor.h"
#include "platform/Mutex.h"

namespace avbase::async_task {

class TaskDynamicThreadExecutor final : public TaskExecutor {
  public:
    TaskDynamicThreadExecutor(std::string name, RunFunction run, uint64_t max_threads,
                              int64_t granularity_ms);
    ~TaskDynamicThreadExecutor() override;

    bool start() override;
    bool stop() override;
    bool wakeup(bool force) override;
    int64_t threadCount() const override;
    std::string threadName(uint64_t index) const override;

    // Starts one more thread, which takes over the loop; false when not running or at the
    // maximum (both written to the system log).
    bool tryAddNewThread();

    uint64_t maxThreads() const { return max_threads_; }
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  private:
    void threadBody(uint64_t index);
    // Sleeps up to `ms` (< 0: until signalled, 0: not at all) unless a signal came since the
    // caller last looked; `seen` is the caller's own view of the wake count.
    void sleep(int64_t ms, uint64_t& seen);
    void signal();
    bool addThreadLocked() REQUIRES(pool_mutex_);
    // Joins threads that have left their loop. Pool mutex held.
    void reapFinishedLocked() REQUIRES(pool_mutex_);

    const uint64_t max_threads_;
    const int64_t granularity_;
    platform::Mutex pool_mutex_;
    std::atomic<uint64_t> thread_count_{0};
    std::atomic<uint64_t> generation_{0};
    std::set<uint64_t> live_indexes_ GUARDED_BY(pool_mutex_);
    struct Worker {
        uint64_t index;
        std::thread thread;
    };
    std::vector<Worker> threads_ GUARDED_BY(pool_mutex_);
    std::atomic<bool> reap_pending_{false};  // a retired thread waits to be joined
    platform::Mutex sleep_mutex_;
    // Bumped by every signal. Each thread compares it with the count it saw last, so a signal
    // wakes every sleeper and no thread can consume another thread's wake-up.
    uint64_t wake_count_ GUARDED_BY(sleep_mutex_) = 0;
    std::condition_variable sleep_cv_;
};

}  // namespace avbase::async_task
