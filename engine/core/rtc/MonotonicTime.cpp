/*
 * Reads CLOCK_MONOTONIC and scales it by integer division. An installed hook replaces the clock
 * for TimeMillis and TimeMicros only.
 */
#include "engine/core/rtc/MonotonicTime.h"

#include "engine/core/rtc/ClockHook.h"

#include <time.h>

#include <atomic>

namespace avbase {
namespace {
std::atomic<ClockHookMicros> g_clock_hook{nullptr};
}  // namespace

void SetClockHook(ClockHookMicros hook) {
    g_clock_hook.store(hook, std::memory_order_release);
}

int64_t SystemTimeNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t SystemTimeMillis() {
    return SystemTimeNanos() / 1000000;
}
int64_t TimeMillis() {
    // One load serves both the test and the call, so a concurrent SetClockHook(nullptr) cannot
    // intervene. The hook reports microseconds: 2500 gives 2 ms.
    if (const auto hook = g_clock_hook.load(std::memory_order_acquire)) return hook() / 1000;
    return SystemTimeNanos() / 1000000;
}
int64_t TimeMicros() {
    if (const auto hook = g_clock_hook.load(std::memory_order_acquire)) return hook();
    return SystemTimeNanos() / 1000;
}

}  // namespace avbase
