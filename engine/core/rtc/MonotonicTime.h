#pragma once
// Monotonic time of the process (CLOCK_MONOTONIC): task stamps, timers, statistics and durations.
// It never goes backwards and is unrelated to the wall clock. Safe from any thread.

#include <cstdint>

namespace avbase {

// Nanoseconds of the monotonic clock.
int64_t SystemTimeNanos();
// SystemTimeNanos() / 1000000.
int64_t SystemTimeMillis();
// Monotonic milliseconds and microseconds (integer divisions of the nanoseconds).
int64_t TimeMillis();
int64_t TimeMicros();
// a - b.
inline int64_t TimeDiff(int64_t a, int64_t b) {
    return a - b;
}

}  // namespace avbase
