#pragma once
// WorkerPool: a fixed number of threads taking tasks from one first-in-first-out queue. Tasks
// start in queue order, each on exactly one worker, and may finish in any order. Stop (also run
// by the destructor) lets the workers finish every queued task, then joins them; tasks enqueued
// after Stop are refused (Enqueue answers false). A thread that cannot be started makes the
// constructor throw std::system_error after stopping the threads already started.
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
    size_t ThreadCount() const { return threads_.size(); }

  private:
    void Run();

    std::vector<std::thread> threads_;
    std::deque<Task> queue_ GUARDED_BY(mutex_);
    platform::Mutex mutex_;
    std::condition_variable wake_;
    bool stop_ GUARDED_BY(mutex_) = false;
    platform::Mutex joinMutex_;  // one Stop joins at a time; threads_ is fixed after construction
};

}  // namespace zerivo::nerbo
