#include "engine/model/WorkerPool.h"

#include <exception>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

WorkerPool::WorkerPool(size_t count) {
    threads_.reserve(count);
    try {
        for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
    } catch (...) {
        Stop();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Enqueue(Task task) {
    {
        platform::MutexLock lock(mutex_);
        if (stop_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::Stop() {
    {
        platform::MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    platform::MutexLock joinLock(joinMutex_);
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void WorkerPool::Run() {
    for (;;) {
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
