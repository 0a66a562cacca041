#pragma once
// Counts the heap allocations of a test executable: the header replaces the global operator new
// and delete with malloc/free versions that count while a counter runs. Include it in exactly one
// source file of the executable (the replacements are ordinary definitions). Allocations on every
// thread count.
//
// Use: testkit::AllocationCounter counter; <work>; EXPECT_EQ(counter.Stop(), 0);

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

}  // namespace testkit

void* operator new(std::size_t size) {
    if (testkit::g_countAllocations.load(std::memory_order_relaxed)) {
        testkit::g_allocations.fetch_add(1);
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (testkit::g_countAllocations.load(std::memory_order_relaxed)) {
        testkit::g_allocations.fetch_add(1);
    }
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
