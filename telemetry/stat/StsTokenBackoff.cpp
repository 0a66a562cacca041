/*
 * Spaces out token attempts: OnFailure counts the failure and stores the earliest time of the next
 * attempt, WaitMs measures against that time, and OnSuccess clears both.
 */
#include "telemetry/stat/StsTokenBackoff.h"

#include <algorithm>
#include <cstdint>

namespace umb_stat {

StsTokenBackoff::StsTokenBackoff(uint32_t seed) : random_(seed) {}

int64_t StsTokenBackoff::OnFailure(int64_t nowMs) {
    if (failures_ < UINT32_MAX) ++failures_;
    int64_t delay = kFirstDelayMs;
    // The third failure doubles twice, to 4000 ms; the tenth reaches 512000 and is cut to 300000.
    // Stopping at the limit keeps delay from overflowing.
    for (uint32_t i = 1; i < failures_ && delay < kMaxDelayMs; ++i) delay *= 2;
    delay = std::min(delay, kMaxDelayMs);
    // At 4000 ms the jitter is up to 800 either way.
    std::uniform_int_distribution<int64_t> jitter(-delay / 5, delay / 5);
    delay = std::min(delay + jitter(random_), kMaxDelayMs);
    next_attempt_ms_ = nowMs + delay;
    return delay;
}

void StsTokenBackoff::OnSuccess() {
    failures_ = 0;
    next_attempt_ms_ = 0;
}

int64_t StsTokenBackoff::WaitMs(int64_t nowMs) const {
    if (failures_ == 0) return 0;
    return std::max<int64_t>(0, next_attempt_ms_ - nowMs);
}

}  // namespace umb_stat
