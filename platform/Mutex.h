#pragma once
// Mutex and RecursiveMutex: std::mutex / std::recursive_mutex carrying clang's capability
// attributes, so members can be declared GUARDED_BY them. Both are Lockable, so
// std::condition_variable_any works with them directly; MutexLock (MutexLock.h) is the scoped
// holder that also serves std::condition_variable through its native lock.
// Thread contract: every method may be called from any thread.

#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Tells the analysis the caller holds this lock where it cannot see it (a callback run under
    // the lock, a lambda passed to a condition variable). No run-time check.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

    // The underlying mutex, for std::unique_lock / std::condition_variable.
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

// For code that really re-enters: the holder calls out to code that may lock the same object
// again on the same thread. Each use says why at its declaration.
class CAPABILITY("mutex") RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

  private:
    std::recursive_mutex mutex_;
};

}  // namespace platform
