/*
 * Keeps running totals of operation times. A measurement goes from the host time stored by
 * markBegin through markEnd, which turns it into milliseconds, to markWithElapsedTime, which
 * updates the counters. A beginTime_ of 0 means that none is running.
 */
#include "api/record/ZanfoElapsedTimeStat.h"

#include "api/record/ZanfoHostTime.h"

namespace zanfo {

uint64_t ZanfoElapsedTimeStat::Begin() {
    return ZanfoHostTime::now();
}

uint64_t ZanfoElapsedTimeStat::End(uint64_t begin) {
    return ZanfoHostTime::millisecondsSince(begin);
}

void ZanfoElapsedTimeStat::markEnd() {
    if (beginTime_ == 0) return;
    const uint64_t elapsed = End(beginTime_);
    // Cleared so that a second markEnd without a new markBegin counts nothing.
    beginTime_ = 0;
    markWithElapsedTime(elapsed);
}

void ZanfoElapsedTimeStat::markWithElapsedTime(uint64_t ms) {
    if (ms == 0) return;
    const bool first = totalCount_ == 0;
    totalCount_ += 1;
    totalTime_ += ms;
    // The comparison is strict: with a threshold of 200, 200 ms is not slow and 201 ms is.
    if (slowThresholdValue_ != 0 && ms > slowThresholdValue_) slowCount_ += 1;
    if (first || ms > slowestTime_) slowestTime_ = ms;
}

double ZanfoElapsedTimeStat::avgTime() const {
    if (totalCount_ == 0) return 0.0;
    return static_cast<double>(totalTime_) / static_cast<double>(totalCount_);
}

}  // namespace zanfo
