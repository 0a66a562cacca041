#pragma once
// Large allocations fail inside a death test's child, so that a test can show that a failed
// allocation gives the fatal report. Construct LargeAllocationsFail before EXPECT_DEATH and call
// CapAddressSpace() first thing in the child's statement.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dsp_test_support {

// Large allocations fail in a death test's child: the sanitizer's allocator returns null above
// 256 MB (its options are read when the child starts), elsewhere the address space is capped
// 256 MB above its current size by CapAddressSpace inside the child.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DSP_TEST_SUPPORT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DSP_TEST_SUPPORT_ASAN 1
#endif

class LargeAllocationsFail {
  public:
    LargeAllocationsFail() {
#ifdef DSP_TEST_SUPPORT_ASAN
        const char* old = std::getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        if (had_) old_ = old;
        const std::string options =
            (had_ ? old_ + ":" : "") + "allocator_may_return_null=1:max_allocation_size_mb=256";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    }
    ~LargeAllocationsFail() {
#ifdef DSP_TEST_SUPPORT_ASAN
        if (had_)
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
#endif
    }
    LargeAllocationsFail(const LargeAllocationsFail&) = delete;
    LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;

    static void CapAddressSpace() {
#ifndef DSP_TEST_SUPPORT_ASAN
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = pages * 4096ul + (256ul << 20);
        const rlimit cap{limit, limit};
        setrlimit(RLIMIT_AS, &cap);
#endif
    }

  private:
    bool had_ = false;
    std::string old_;
};

}  // namespace dsp_test_support
