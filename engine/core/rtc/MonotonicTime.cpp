#include "engine/core/rtc/MonotonicTime.h"

#include <time.h>

namespace avbase {

int64_t SystemTimeNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t SystemTimeMillis() {
    return SystemTimeNanos() / 1000000;
}
int64_t TimeMillis() {
    return SystemTimeNanos() / 1000000;
}
int64_t TimeMicros() {
    return SystemTimeNanos() / 1000;
}

}  // namespace avbase
