#pragma once
// MutexLock: holds a platform::Mutex (or RecursiveMutex) from construction to destruction, as
// std::unique_lock does, and tells clang's thread-safety analysis so. unlock() / lock() release and
// retake it inside the scope. native() gives the std::unique_lock that std::condition_variable
// waits on; a wait predicate that reads guarded members is written `[&]() REQUIRES(mutex_) { ...
// }`. Thread contract: a MutexLock belongs to the thread that made it.

#include <mutex>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {

class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    // Takes over a lock the caller already holds (after a successful try_lock()).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex)
        : lock_(mutex.native(), std::adopt_lock) {}
    ~MutexLock() RELEASE() {}

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

class SCOPED_CAPABILITY RecursiveMutexLock {
  public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : lock_(mutex) {}
    // Takes over a lock the caller already holds (after a successful try_lock()).
    RecursiveMutexLock(RecursiveMutex& mutex, std::adopt_lock_t) REQUIRES(mutex)
        : lock_(mutex, std::adopt_lock) {}
    ~RecursiveMutexLock() RELEASE() {}

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

  private:
    std::unique_lock<RecursiveMutex> lock_;
};

}  // namespace platform
