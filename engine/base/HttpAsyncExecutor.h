#pragma once
// Runs requests on at most `max threads` (2) worker threads named "BaseNet-Asyn-<n>", numbered
// from 1. A submission starts a worker when fewer than the maximum are active and no more are
// active than tasks are queued; a worker ends after an idle time (300 s) with nothing queued, or
// when SetMaxThreads drops it. Each worker picks the queued task with the highest score:
// 3 per whole minute waited, +10 for priority 0, -10 for priority 2, +6 when its host equals the
// host of the worker's previous request; ties go to the earliest submitted.
//
// Slow answers cannot hold up the queue: when tasks wait and every worker's request has run
// longer than the stall time (3 s), a relief worker (named like the others, with the next number)
// starts, up to `max relief workers` (2) beyond the maximum; a relief worker ends as soon as it
// finds nothing queued. Each request also ends by its own total deadline (see CurlHttpTransport),
// which runs from its submission: time in the queue counts, and a task taken after its deadline
// ends at once with the time-out status without being sent.
//
// Task callbacks run on the worker that ran the request. Destruction cancels running and queued
// tasks (their waiters wake) and joins the workers, which finish their current request first. It
// may also run on a worker (when a task's callbacks held the last reference to the client): that
// worker is detached and ends at once.
// Every operation may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/HttpExecutor.h"
#include "platform/Mutex.h"

namespace avbase::network {

class HttpAsyncExecutor : public HttpExecutor {
  public:
    struct Options {
        std::chrono::milliseconds idle_timeout{std::chrono::seconds(300)};
        // How long every worker's request must have run, with tasks waiting, before a relief
        // worker starts; above 0.
        std::chrono::milliseconds stall_time{std::chrono::seconds(3)};
        // Relief workers beyond the maximum; 0 turns relief off.
        uint64_t max_relief_workers = 2;
    };

    HttpAsyncExecutor();
    explicit HttpAsyncExecutor(Options options);
    ~HttpAsyncExecutor() override;

    // 0 is ignored; lowering the maximum drops the workers numbered beyond it from the active list.
    void SetMaxThreads(uint64_t count) override;
    uint64_t GetMaxThreads() override { return max_workers_.load(); }
    // Empty once the executor is being destroyed.
    std::shared_ptr<HttpTask> Submit(std::shared_ptr<const HttpRequest> request) override;
    void CancelTask(uint64_t) override {}

    // Workers that may take tasks, relief workers not counted.
    size_t ActiveWorkerCount() const;
    size_t ReliefWorkerCount() const;

  private:
    void WorkerLoop(uint64_t number, bool relief);
    // Called from a worker's transfer: starts a relief worker when tasks wait and every worker's
    // request has run longer than the stall time.
    void StartReliefIfStalled();
    void StartWorkerLocked(bool relief) REQUIRES(mutex_);
    bool IsActiveLocked(uint64_t number) const REQUIRES(mutex_);
    // Joins the workers that have left their loop (they no longer take the lock).
    void ReapExitedLocked() REQUIRES(mutex_);
    // Removes the best queued task, marks it started and enters it in the running set.
    std::shared_ptr<HttpTask> PickLocked(const std::string& last_host) REQUIRES(mutex_);

    const Options options_;
    mutable platform::Mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ GUARDED_BY(mutex_) = false;
    std::deque<std::shared_ptr<HttpTask>> queue_ GUARDED_BY(mutex_);  // in submission order
    uint64_t worker_counter_ GUARDED_BY(mutex_) = 0;
    std::vector<uint64_t> active_ GUARDED_BY(mutex_);
    uint64_t relief_ GUARDED_BY(mutex_) = 0;                      // relief workers running
    std::map<uint64_t, std::thread> threads_ GUARDED_BY(mutex_);  // by worker number
    std::vector<uint64_t> exited_ GUARDED_BY(mutex_);             // workers to join
    std::atomic<uint64_t> task_counter_{1};
    std::atomic<uint64_t> max_workers_{2};

    platform::Mutex running_mutex_;
    std::map<const HttpTask*, std::shared_ptr<HttpTask>> running_ GUARDED_BY(running_mutex_);
};

namespace detail {

struct QueuedTaskInfo {
    int64_t submitted_at_ns;
    int32_t priority;
    std::string host;
};

// Index of the task a worker takes next (see HttpAsyncExecutor), or -1 for an empty list.
int PickNextTask(const std::vector<QueuedTaskInfo>& queued, const std::string& last_host,
                 int64_t now_ns);

}  // namespace detail
}  // namespace avbase::network
