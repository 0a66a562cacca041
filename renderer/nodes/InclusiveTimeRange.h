#pragma once
// Visibility by an inclusive time range: start <= pts <= start + duration, computed without
// overflow for any 64-bit values (a negative duration shows nothing).
// Thread contract: pure; any thread.

#include <cstdint>

namespace tolm {

inline bool InInclusiveTimeRange(int64_t start, int64_t duration, int64_t pts) {
    if (pts < start || duration < 0) return false;
    return uint64_t(pts) - uint64_t(start) <= uint64_t(duration);
}

}  // namespace tolm
