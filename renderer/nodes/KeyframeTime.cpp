/*
 * Keeps keyframe time arithmetic inside the int64 range. Sums and differences use
 * overflow-checking builtins and saturate, while values that pass through floating point are
 * truncated and then clamped.
 */
#include "renderer/nodes/KeyframeTime.h"

#include <cmath>
#include <limits>

namespace tolm::keyframe_time {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t Clamped(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (value >= 9223372036854775808.0) return kMax;
    // -2^63 itself fits, so only smaller values are clamped.
    if (value < -9223372036854775808.0) return kMin;
    return int64_t(value);
}

}  // namespace

int64_t Add(int64_t a, int64_t b) {
    int64_t sum = 0;
    // Only operands of equal sign can overflow, so the sign of b gives the direction.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
    return sum;
}

int64_t Elapsed(int64_t pts, int64_t start, int64_t offset) {
    const int64_t begin = Add(start, offset);
    int64_t difference = 0;
    // Subtracting a positive begin can only overflow downwards.
    if (__builtin_sub_overflow(pts, begin, &difference)) return begin > 0 ? kMin : kMax;
    return difference;
}

float Progress(int64_t elapsed, int64_t duration) {
    return float(double(elapsed) / double(duration));
}

int64_t Cycle(float progress) {
    return Clamped(std::trunc(double(progress)));
}

int64_t Remainder(int64_t elapsed, int64_t duration) {
    if (duration == -1) return 0;  // kMin % -1 overflows
    return elapsed % duration;
}

int64_t Scaled(int64_t value, float ratio) {
    // For example -5 * 0.5 = -2.5 gives -2.
    return Clamped(std::trunc(double(value) * double(ratio)));
}

}  // namespace tolm::keyframe_time
