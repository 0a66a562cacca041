#pragma once
// Saturating int64 arithmetic and conversions from double: a result past the range sticks at its
// end instead of wrapping or converting out of range (both undefined). For times and sizes built
// from outside values. Pure functions.

#include <cstdint>
#include <limits>

namespace avbase::util {

constexpr int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

constexpr int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A double as the integer type Int, truncated toward zero; NaN gives 0, values at or past an end
// of Int's range that end (for 64-bit types the upper end as a double is already out of range).
template <typename Int>
constexpr Int SaturatingCast(double v) {
    if (!(v == v)) return 0;
    constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double kHigh = static_cast<double>(std::numeric_limits<Int>::max());
    if (v >= kHigh) return std::numeric_limits<Int>::max();
    if (v <= kLow) return std::numeric_limits<Int>::min();
    return static_cast<Int>(v);
}

constexpr int64_t SaturatingFromDouble(double v) {
    return SaturatingCast<int64_t>(v);
}

}  // namespace avbase::util
