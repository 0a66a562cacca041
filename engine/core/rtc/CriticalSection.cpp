/*
 * Passes one lock between threads with two counters: lock_queue_ decides who gets in and who
 * waits, and recursion_ tells the final Leave from a nested one. A nested entry raises both. A
 * thread that runs out of spin rounds adds itself to lock_queue_ and, if the lock is still taken,
 * sleeps until the holder's final Leave posts the semaphore.
 */
#include "engine/core/rtc/CriticalSection.h"

#include <sched.h>

namespace avbase {

CriticalSection::CriticalSection() {
    sem_init(&semaphore_, 0, 0);
}

CriticalSection::~CriticalSection() {
    sem_destroy(&semaphore_);
}

bool CriticalSection::IsHeldByCurrentThread() const {
    const PlatformThreadRef owner = owner_.load(std::memory_order_relaxed);
    // Relaxed order is enough: a thread's own reference is stored only by that thread, so a stale
    // value from another cannot match.
    return owner != 0 && IsThreadRefEqual(owner, CurrentThreadRef());
}

void CriticalSection::Enter() {
    const PlatformThreadRef self = CurrentThreadRef();
    bool acquired = false;
    for (int round = 0; round < kSpinRounds; ++round) {
        if (IsHeldByCurrentThread()) {
            lock_queue_.fetch_add(1, std::memory_order_relaxed);
            recursion_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        int32_t expected = 0;
        if (lock_queue_.load(std::memory_order_relaxed) == 0 &&
            lock_queue_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
            acquired = true;
            break;
        }
        sched_yield();
    }
    if (!acquired && lock_queue_.fetch_add(1, std::memory_order_acq_rel) + 1 >= 2) {
        // Queued behind the holder: Leave hands the lock over with one post.
        while (sem_wait(&semaphore_) != 0) {
        }
    }
    owner_.store(self, std::memory_order_relaxed);
    recursion_.fetch_add(1, std::memory_order_relaxed);
}

bool CriticalSection::TryEnter() {
    if (IsHeldByCurrentThread()) {
        lock_queue_.fetch_add(1, std::memory_order_relaxed);
        recursion_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    int32_t expected = 0;
    if (!lock_queue_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
        return false;
    }
    owner_.store(CurrentThreadRef(), std::memory_order_relaxed);
    recursion_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CriticalSection::Leave() {
    const int32_t depth = recursion_.fetch_sub(1, std::memory_order_relaxed) - 1;
    // Cleared while lock_queue_ still counts this thread; after the decrement a new owner could
    // already have stored itself and would be erased.
    if (depth == 0) owner_.store(0, std::memory_order_relaxed);
    const int32_t queued = lock_queue_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // With two entries by the holder and one waiter lock_queue_ is 3: the first Leave gives 2 at
    // depth 1 and posts nothing, the second gives 1 at depth 0 and posts.
    if (queued >= 1 && depth == 0) sem_post(&semaphore_);
}

}  // namespace avbase
