#pragma once
// A mutex for very short critical sections taken by many threads at once (a file sink's copy of
// one line): a thread that finds it held spins for a while, since the holder is about to release
// it, and sleeps (futex) only when that takes longer. A sleeping waiter is woken by the unlock
// that follows. Uncontended, lock and unlock are one atomic operation each. Not recursive; no
// condition variable waits on it.
// Thread contract: any thread may lock it; the locking thread unlocks it.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/ThreadAnnotations.h"

namespace umb_logger {

class CAPABILITY("mutex") AdaptiveMutex {
  public:
    AdaptiveMutex() = default;
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() ACQUIRE() {
        uint32_t expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            return;
        }
        LockContended();
    }
    void unlock() RELEASE() {
        if (state_.exchange(kFree, std::memory_order_release) == kLockedWithWaiters) {
            syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }
    // Tells the analysis the caller holds this lock where it cannot see it. No run-time check.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

  private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kLocked = 1;
    static constexpr uint32_t kLockedWithWaiters = 2;
    // Checks of a held lock before sleeping: a few microseconds, many times a line's copy.
    static constexpr int kSpins = 100;

    static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    void LockContended() {
        uint32_t state = state_.load(std::memory_order_relaxed);
        for (int i = 0; i < kSpins; ++i) {
            if (state == kFree &&
                state_.compare_exchange_weak(state, kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            CpuRelax();
            state = state_.load(std::memory_order_relaxed);
        }
        // Marked as waited for, so that the unlock wakes a sleeper; whoever takes it this way
        // keeps the mark (a spare wake-up at most).
        state = state_.exchange(kLockedWithWaiters, std::memory_order_acquire);
        while (state != kFree) {
            syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kLockedWithWaiters, nullptr, nullptr,
                    0);
            state = state_.exchange(kLockedWithWaiters, std::memory_order_acquire);
        }
    }

    std::atomic<uint32_t> state_{kFree};
};

}  // namespace umb_logger
