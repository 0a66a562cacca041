#pragma once
// Counts the heap allocations of a test executable: the header replaces the global operator new
// and delete with malloc/free versions that count while a counter runs. Include it in exactly one
// source file of the executable (the replacements are ordinary definitions). Allocations on every
// thread count.
//
// Use: testkit::AllocationCounter counter; <work>; EXPECT_EQ(counter.Stop(), 0);
// AllocationFailure makes one chosen nothrow allocation fail, to walk a maker's failure paths.
// ThreadAllocationCounter counts only the allocations of the thread that made it.

// The replacements pair malloc with free; GCC cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testkit {

inline std::atomic<bool> g_countAllocations{false};
inline std::atomic<int> g_allocations{0};

class AllocationCounter {
  public:
    AllocationCounter() {
        g_allocations.store(0);
        g_countAllocations.store(true);
    }
    ~AllocationCounter() { g_countAllocations.store(false); }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Stops counting; the allocations made since construction.
    int Stop() {
        g_countAllocations.store(false);
        return g_allocations.load();
    }
};

inline thread_local bool t_countThreadAllocations = false;
inline thread_local int t_threadAllocations = 0;

class ThreadAllocationCounter {
  public:
    ThreadAllocationCounter() {
        t_threadAllocations = 0;
        t_countThreadAllocations = true;
    }
    ~ThreadAllocationCounter() { t_countThreadAllocations = false; }
    ThreadAllocationCounter(const ThreadAllocationCounter&) = delete;
    ThreadAllocationCounter& operator=(const ThreadAllocationCounter&) = delete;

    // Stops counting; this thread's allocations since construction.
    int Stop() {
        t_countThreadAllocations = false;
        return t_threadAllocations;
    }
};

inline void CountAllocation() {
    if (g_countAllocations.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (t_countThreadAllocations) ++t_threadAllocations;
}

inline std::atomic<int> g_failIn{0};

// While alive, the nth nothrow allocation (new (std::nothrow), which reports failure by null)
// from now on returns null; the others succeed. Throwing allocations are left alone: code that
// catches bad_alloc through a library not written for it (SoundTouch) cannot be walked this way.
// Failed() tells whether the failure came.
class AllocationFailure {
  public:
    explicit AllocationFailure(int nth) { g_failIn.store(nth); }
    ~AllocationFailure() { g_failIn.store(0); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    bool Failed() const { return g_failIn.load() < 0; }
};

// Whether this allocation is the one to fail (the countdown then stays below zero).
inline bool FailAllocation() {
    int left = g_failIn.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_failIn.compare_exchange_weak(left, left == 1 ? -1 : left - 1)) return left == 1;
    }
    return false;
}

}  // namespace testkit

void* operator new(std::size_t size) {
    testkit::CountAllocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    testkit::CountAllocation();
    if (testkit::FailAllocation()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
