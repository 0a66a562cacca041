/*
 * Runs queued tasks on threads that are created lazily by the first Enqueue. The queue, the stop
 * flag and the thread list share mutex_, and workers sleep on wake_ until there is a task or a
 * stop. Stop sets the flag first and joins afterwards, so workers can drain the queue in between.
 */
#include "engine/model/WorkerPool.h"

#include <exception>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

WorkerPool::WorkerPool(size_t count) : count_(count) {}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::StartLocked() {
    if (!started_) {
        // Set before any thread is created, so a failed start is not tried again: a pool left with
        // no threads refuses every task.
        started_ = true;
        threads_.reserve(count_);
        try {
            for (size_t i = 0; i < count_; ++i) threads_.emplace_back([this] { Run(); });
        } catch (const std::exception& e) {
            UMB_LOGE("WorkerPool", "%zu of %zu threads started: %s", threads_.size(), count_,
                     e.what());
        }
    }
    return !threads_.empty();
}

bool WorkerPool::Enqueue(Task task) {
    {
        platform::MutexLock lock(mutex_);
        if (stop_ || !StartLocked()) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

size_t WorkerPool::ThreadCount() {
    platform::MutexLock lock(mutex_);
    return threads_.size();
}

void WorkerPool::Stop() {
    {
        platform::MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Taken before mutex_ and held through the joins, so a second Stop returns only once the
    // workers have ended. mutex_ itself must be free while joining, because workers need it to
    // take the remaining tasks.
    platform::MutexLock joinLock(joinMutex_);
    // No thread starts once stop_ is set: the ones taken here are all there are.
    std::vector<std::thread> threads;
    {
        platform::MutexLock lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
}

void WorkerPool::Run() {
    for (;;) {
        // Declared inside the loop so that the task and what it captured are destroyed before the
        // next wait, without the lock.
        Task task;
        {
            platform::MutexLock lock(mutex_);
            wake_.wait(lock.native(),
                       [this]() REQUIRES(mutex_) { return stop_ || !queue_.empty(); });
            if (stop_ && queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!task) continue;
        // An exception leaving a thread's function would end the whole process.
        try {
            task();
        } catch (const std::exception& e) {
            UMB_LOGE("WorkerPool", "task failed: %s", e.what());
        } catch (...) {
            UMB_LOGE("WorkerPool", "task failed");
        }
    }
}

}  // namespace zerivo::nerbo
