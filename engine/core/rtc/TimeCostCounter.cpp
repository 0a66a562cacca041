/*
 * Accumulates costs per window and logs a summary when a measurement closes it; ScopedTimeCost
 * supplies measurements from its own lifetime.
 */
#include "engine/core/rtc/TimeCostCounter.h"

#include <algorithm>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/RtcLog.h"

namespace avbase {

void TimeCostCounter::Add(int64_t start_ms, int64_t end_ms) {
    if (!started_) {
        started_ = true;
        window_start_ = start_ms;
    }
    const int64_t cost = end_ms - start_ms;
    sum_ += cost;
    max_ = std::max(max_, cost);
    // The first cost seeds the minimum; otherwise the reset value 0 would win.
    min_ = count_ == 0 ? cost : std::min(min_, cost);
    ++count_;
    // Only a measurement can close the window: one starting at 0 stays open at 9999 and closes at
    // 10000.
    if (end_ms - window_start_ < kWindowMs) return;
    if (RtcLogIsOn(kRtcLsInfo)) {
        RtcLogMessage("time_cost_counter", 33, kRtcLsInfo).stream()
            << name_ << " du:" << (end_ms - window_start_) << " cnt:" << count_ << " sum:" << sum_
            << " avg:" << sum_ / count_ << " max:" << max_ << " min:" << min_;
    }
    sum_ = max_ = min_ = count_ = 0;
    window_start_ = end_ms;
}

// Monotonic rather than wall-clock time: a clock adjustment must not produce a negative cost.
ScopedTimeCost::ScopedTimeCost(TimeCostCounter* counter)
    : counter_(counter), start_ms_(TimeMillis()) {}

ScopedTimeCost::~ScopedTimeCost() {
    // A null counter turns the measurement off.
    if (counter_) counter_->Add(start_ms_, TimeMillis());
}

}  // namespace avbase
