/*
 * Measures microseconds since Start on a replaceable nanosecond source. Before the first Start the
 * origin is 0, so the result counts from the source's own zero.
 */
#include "engine/core/plugin/ElapsedClock.h"

#include <chrono>
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {
int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ElapsedClock::ElapsedClock(NowNanos now_ns)
    : now_ns_(now_ns ? std::move(now_ns) : NowNanos(&SteadyNanos)) {}

void ElapsedClock::Start() {
    platform::MutexLock lock(mutex_);
    stop_time_us_ = -1;
    start_ns_ = now_ns_();
}

void ElapsedClock::SetStopTime(int64_t stop_time_us) {
    platform::MutexLock lock(mutex_);
    stop_time_us_ = stop_time_us;
}

int64_t ElapsedClock::GetElapsedTime() {
    platform::MutexLock lock(mutex_);
    // Division drops the fraction: 2500999 ns gives 2500 us, returned as 2000 under a stop time of
    // 2000. A stop time of 0 or below sets no cap.
    const int64_t elapsed_us = (now_ns_() - start_ns_) / 1000;
    if (stop_time_us_ >= 1 && stop_time_us_ < elapsed_us) return stop_time_us_;
    return elapsed_us;
}

}  // namespace zerivo::nerbo
