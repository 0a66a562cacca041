/*
 * Checks the scoped locks over the plain and the recursive mutex by asking from a second thread
 * whether the mutex is free. The tests follow a lock through taking, early release, retaking,
 * adoption and re-entry, and look at the mutex again after each scope ends. Two further tests run
 * real contention, one waiting through the lock's native handle and one using the mutex itself
 * with a standard condition variable.
 */
#include <condition_variable>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"

namespace platform {
namespace {

// Whether another thread finds the mutex free at this moment (it releases it again at once).
template <typename M>
bool FreeForOtherThread(M& mutex) {
    // The probe needs its own thread, since a recursive mutex would let its holder in again and a
    // plain one must not be tried by its holder. Joining before the return makes the plain bool
    // fit to read.
    bool got = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            got = true;
            mutex.unlock();
        }
    }).join();
    return got;
}

struct Counter {
    Mutex mutex;
    std::condition_variable changed;
    int value GUARDED_BY(mutex) = 0;
};

TEST(MutexLock, GuardsDataAcrossThreadsAndWakesConditionWaiters) {
    Counter c;
    constexpr int kThreads = 4;
    constexpr int kAdds = 2000;
    int seen = 0;
    std::thread waiter([&] {
        MutexLock lock(c.mutex);
        // The predicate runs with the mutex held, so nothing is missed if the adders finish first:
        // the wait then sees 4 * 2000 = 8000 at once and does not sleep.
        c.changed.wait(lock.native(),
                       [&]() REQUIRES(c.mutex) { return c.value == kThreads * kAdds; });
        seen = c.value;
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t) {
        adders.emplace_back([&] {
            for (int i = 0; i < kAdds; ++i) {
                MutexLock lock(c.mutex);
                ++c.value;
                // Each addition wakes the waiter, but only the one that brings the value to 8000
                // satisfies its predicate.
                c.changed.notify_all();
            }
        });
    }
    for (auto& a : adders) a.join();
    waiter.join();
    EXPECT_EQ(seen, kThreads * kAdds);
}

TEST(MutexLock, ReleasesAndRetakesWithinItsScopeAndAdoptsAHeldLock) {
    Mutex mutex;
    {
        MutexLock lock(mutex);
        EXPECT_FALSE(FreeForOtherThread(mutex));
        lock.unlock();
        EXPECT_TRUE(FreeForOtherThread(mutex));
        // Retaking matters for the scope's end too, where the destructor has to release the mutex
        // exactly once.
        lock.lock();
        EXPECT_FALSE(FreeForOtherThread(mutex));
    }
    EXPECT_TRUE(FreeForOtherThread(mutex));

    if (!mutex.try_lock()) FAIL() << "a free mutex refused try_lock";
    {
        // Adopting takes no lock of its own, so the calling thread must already hold the mutex,
        // here through try_lock.
        MutexLock adopted(mutex, std::adopt_lock);
        EXPECT_FALSE(FreeForOtherThread(mutex));
    }
    EXPECT_TRUE(FreeForOtherThread(mutex));  // the adopting scope released it
}

TEST(MutexLock, RecursiveMutexLetsItsHolderReenter) {
    RecursiveMutex mutex;
    {
        RecursiveMutexLock outer(mutex);
        // Re-entry as real code does it: a call made while the lock is held takes it again.
        [&] {
            RecursiveMutexLock inner(mutex);  // same thread: no deadlock
            EXPECT_FALSE(FreeForOtherThread(mutex));
        }();
        EXPECT_FALSE(FreeForOtherThread(mutex));  // still held by the outer scope
    }
    EXPECT_TRUE(FreeForOtherThread(mutex));

    if (!mutex.try_lock()) FAIL() << "a free mutex refused try_lock";
    {
        RecursiveMutexLock adopted(mutex, std::adopt_lock);
        EXPECT_FALSE(FreeForOtherThread(mutex));
    }
    EXPECT_TRUE(FreeForOtherThread(mutex));  // the adopting scope released it
}

TEST(MutexLock, MutexServesConditionVariableAnyDirectly) {
    Mutex mutex;
    std::condition_variable_any cv;
    bool ready = false;
    std::thread setter([&] {
        std::lock_guard<Mutex> lock(mutex);
        ready = true;
        cv.notify_all();
    });
    {
        // The flag is written and read under the same mutex, so the order of the two threads does
        // not matter: if the setter ran first, the wait returns without blocking.
        std::unique_lock<Mutex> lock(mutex);
        cv.wait(lock, [&] { return ready; });
        EXPECT_TRUE(ready);
    }
    setter.join();
}

}  // namespace
}  // namespace platform
