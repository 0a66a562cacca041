/*
 * One loop on the worker takes tasks from a queue and runs them until one returns false. An image
 * load is such a task: LoadImage queues Decode, which refreshes or stores a cache entry and wakes
 * the callers waiting in GetImage. The queue and cache mutexes are never held together here, so
 * they need no locking order.
 */
#include "renderer/engine/WorkerThread.h"

#include "platform/MutexLock.h"
#include "renderer/rhi/EngineContext.h"

namespace tolm {

WorkerThread::WorkerThread(EngineContext* owner) : owner_(owner), thread_([this] { Run(); }) {}

WorkerThread::~WorkerThread() {
    Stop();
    if (thread_.joinable()) thread_.join();
    // The entries move into a local map, so the images are released after the lock is dropped.
    std::map<std::string, std::shared_ptr<CacheEntry>> cache;
    {
        platform::MutexLock lock(cacheMutex_);
        cache.swap(cache_);
    }
}

int64_t WorkerThread::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void WorkerThread::PostTask(Task task) {
    {
        platform::MutexLock lock(queueMutex_);
        queue_.push_back(std::move(task));
    }
    queueChanged_.notify_one();
}

void WorkerThread::Stop() {
    PostTask([] { return false; });
}

void WorkerThread::SetCacheLimit(uint64_t count) {
    uint64_t current = cacheLimit_.load();
    // A failed exchange reloads `current`, so the loop also ends when another thread has raised
    // the limit to `count` or beyond.
    while (count > current && !cacheLimit_.compare_exchange_weak(current, count)) {
    }
}

void WorkerThread::Run() {
    for (;;) {
        Task task;
        {
            platform::MutexLock lock(queueMutex_);
            // The predicate covers spurious wake-ups and tasks posted before the wait began.
            queueChanged_.wait(lock.native(),
                               [this]() REQUIRES(queueMutex_) { return !queue_.empty(); });
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // The queue lock is already released, so a task may itself post tasks. Tasks queued behind
        // one that returns false do not run.
        if (!task()) return;
    }
}

void WorkerThread::LoadImage(const std::string& path) {
    PostTask([this, path] { return Decode(path); });
}

bool WorkerThread::Decode(const std::string& path) {
    {
        platform::MutexLock lock(cacheMutex_);
        auto found = cache_.find(path);
        // A failed entry is dropped and the file decoded again, so a later LoadImage can succeed.
        if (found != cache_.end() && !found->second->image) {
            cache_.erase(found);
        } else if (found != cache_.end()) {
            found->second->stamp = Now();
            cacheChanged_.notify_all();
            return true;
        }
    }

    auto entry = std::make_shared<CacheEntry>();
    Ref<Image> image = Image::Create(owner_);
    if (owner_) image->SetFileSystem(owner_->GetFileSystem());
    if (image->DecodeFile(path)) {
        entry->image = std::move(image);
        entry->stamp = Now();
    }

    {
        platform::MutexLock lock(cacheMutex_);
        // Eviction comes before insertion: with 12 entries and a limit of 12, one leaves and the
        // new one makes 12 again.
        if (!cache_.empty() && cache_.size() >= cacheLimit_.load()) {
            auto oldest = cache_.begin();
            for (auto it = cache_.begin(); it != cache_.end(); ++it) {
                if (it->second->stamp < oldest->second->stamp) oldest = it;
            }
            cache_.erase(oldest);
        }
        cache_[path] = std::move(entry);
    }
    cacheChanged_.notify_all();
    return true;
}

Ref<Image> WorkerThread::GetImage(const std::string& path, uint32_t seconds) {
    platform::MutexLock lock(cacheMutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The wait is for an entry, not for an image, so a failed decode ends it too.
    cacheChanged_.wait_until(lock.native(), deadline,
                             [&]() REQUIRES(cacheMutex_) { return cache_.count(path) != 0; });
    auto found = cache_.find(path);
    if (found == cache_.end()) return nullptr;
    if (!found->second->image) {
        cache_.erase(found);
        return nullptr;
    }
    return found->second->image;
}

}  // namespace tolm
