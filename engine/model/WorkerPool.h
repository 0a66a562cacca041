#pragma once
// WorkerPool: a fixed number of threads taking tasks from one first-in-first-out queue. Tasks
// start in queue order, each on exactly one worker, and may finish in any order. The threads start
// with the first task, so a pool that is never given one costs no thread. Stop (also run by the
// destructor) lets the workers finish every queued task, then joins them; tasks enqueued after
// Stop are refused (Enqueue answers false). When no thread can be started, Enqueue answers false
// and keeps nothing; a pool that started some of its threads runs on those.
// Thread contract: Enqueue and Stop may be called from any thread; tasks run without the pool's
// lock held; a task that throws is logged and the worker goes on. A task must not call Stop of
// its own pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

class WorkerPool {
  public:
    using Task = std::function<void()>;

    explicit WorkerPool(size_t count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool Enqueue(Task task);
    void Stop();
    // Threads running: 0 before the first task and after Stop.
    size_t ThreadCount();

  private:
    // Starts the threads once; false when none could be started.
    bool StartLocked() REQUIRES(mutex_);
    void Run();

    const size_t count_;
    platform::Mutex mutex_;
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
    std::deque<Task> queue_ GUARDED_BY(mutex_);
    std::condition_variable wake_;
    bool stop_ GUARDED_BY(mutex_) = false;
    platform::Mutex joinMutex_;  // one Stop joins at a time
};

}  // namespace zerivo::nerbo
