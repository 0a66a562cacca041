#pragma once
// A recursive lock for short sections: waiters spin (yielding) up to 3000 rounds, then block on a
// semaphore. The owner may enter again any number of times and must leave as often. Not copyable;
// one per protected object. Thread contract: Enter/TryEnter/Leave from any thread; Leave only by
// the owner. Destroying a lock that is held or waited on is a caller error.

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "engine/core/rtc/ThreadIdentity.h"

namespace avbase {

class CriticalSection {
  public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    // Takes the lock without waiting; true when the caller now holds it (or already held it).
    bool TryEnter();
    void Leave();

    // Whether the calling thread holds the lock.
    bool IsHeldByCurrentThread() const;

  private:
    static constexpr int kSpinRounds = 3000;

    // Owner's entries plus threads queued for the lock.
    std::atomic<int32_t> lock_queue_{0};
    // Entries of the owner; only the owner writes it, atomic so hand-overs stay race-free.
    std::atomic<int32_t> recursion_{0};
    // The holder, or 0.
    std::atomic<PlatformThreadRef> owner_{0};
    sem_t semaphore_;
};

// Holds a CriticalSection for its scope.
class CritScope {
  public:
    explicit CritScope(CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
    ~CritScope() { cs_->Leave(); }
    CritScope(const CritScope&) = delete;
    CritScope& operator=(const CritScope&) = delete;

  private:
    CriticalSection* const cs_;
};

}  // namespace avbase
