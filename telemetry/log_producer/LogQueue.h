#pragma once
// A bounded FIFO of owned items for the producer's threads: push refuses when full, pops wait on
// a condition at most once. Any thread may call any operation; each takes the queue's mutex.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include "platform/MutexLock.h"

namespace umb_grx {

template <typename T>
class log_queue {
  public:
    explicit log_queue(int32_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    int32_t capacity() const { return capacity_; }
    int64_t size() const {
        platform::MutexLock lock(mutex_);
        return static_cast<int64_t>(items_.size());
    }
    bool is_full() const {
        platform::MutexLock lock(mutex_);
        return static_cast<int64_t>(items_.size()) >= capacity_;
    }
    // Takes the item; when full, leaves it with the caller and returns false.
    bool push(std::unique_ptr<T>& item) {
        {
            platform::MutexLock lock(mutex_);
            if (static_cast<int64_t>(items_.size()) >= capacity_) return false;
            items_.push_back(std::move(item));
        }
        cond_.notify_one();
        return true;
    }
    std::unique_ptr<T> try_pop() {
        platform::MutexLock lock(mutex_);
        return PopLocked();
    }
    // Waits once, up to `ms`, when empty; then as try_pop.
    std::unique_ptr<T> pop_timeout(int64_t ms) {
        platform::MutexLock lock(mutex_);
        if (items_.empty()) cond_.wait_for(lock.native(), std::chrono::milliseconds(ms));
        return PopLocked();
    }

  private:
    std::unique_ptr<T> PopLocked() REQUIRES(mutex_) {
        if (items_.empty()) return nullptr;
        std::unique_ptr<T> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    const int32_t capacity_;
    mutable platform::Mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::unique_ptr<T>> items_ GUARDED_BY(mutex_);
};

}  // namespace umb_grx
