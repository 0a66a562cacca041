#pragma once
// Test helper: a clock for the clock hook (engine/core/rtc/ClockHook.h) that the test sets by
// hand. Header only.

#include <atomic>
#include <cstdint>

namespace zerivo::nerbo::encode_test {

// The time TestClock answers, in microseconds.
inline std::atomic<int64_t> g_nowUs{0};

inline int64_t TestClock() {
    return g_nowUs.load();
}

}  // namespace zerivo::nerbo::encode_test
