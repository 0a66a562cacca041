#pragma once
// Counts timed operations in whole milliseconds: how many, their total, the slowest, and how many
// were slower than a threshold (0 counts none as slow). A measurement runs from markBegin to
// markEnd in host time (ZanfoHostTime); measurements under 1 ms are not counted. Not thread-safe:
// one owner thread (the recorder's main queue).

#include <cstdint>

namespace zanfo {

class ZanfoElapsedTimeStat {
  public:
    // The current host time.
    static uint64_t Begin();
    // Milliseconds since host time `begin` (truncated); 0 when now is not after it.
    static uint64_t End(uint64_t begin);

    void markBegin() { beginTime_ = Begin(); }
    void markCancel() { beginTime_ = 0; }
    // Ends the running measurement and counts it; nothing when none runs.
    void markEnd();
    // Counts one measurement of `ms` milliseconds; 0 is ignored.
    void markWithElapsedTime(uint64_t ms);

    // totalTime / totalCount; 0 before the first measurement.
    double avgTime() const;

    uint64_t slowThresholdValue() const { return slowThresholdValue_; }
    void setSlowThresholdValue(uint64_t ms) { slowThresholdValue_ = ms; }
    uint64_t beginTime() const { return beginTime_; }
    void setBeginTime(uint64_t hostTime) { beginTime_ = hostTime; }
    uint64_t slowCount() const { return slowCount_; }
    uint64_t totalCount() const { return totalCount_; }
    uint64_t totalTime() const { return totalTime_; }
    uint64_t slowestTime() const { return slowestTime_; }

  private:
    uint64_t slowThresholdValue_ = 0;
    uint64_t slowCount_ = 0;
    uint64_t totalCount_ = 0;
    uint64_t totalTime_ = 0;
    uint64_t slowestTime_ = 0;
    uint64_t beginTime_ = 0;
};

}  // namespace zanfo
