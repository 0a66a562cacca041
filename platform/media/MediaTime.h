#pragma once
// MediaTime: a point or span of media time as a rational number, value / timescale seconds, the
// way sample buffers carry their timing. A time is valid when it was made with a positive
// timescale; the invalid time stands for "not given" (a sample without a decode time, an unknown
// duration). Comparisons are exact across timescales (1/2 equals 2/4).
// A plain value type: no ownership, no shared state, usable from any thread.

#include <compare>
#include <cstdint>
#include <limits>

namespace platform {

struct MediaTime {
    enum Flags : uint32_t {
        kValid = 1,
    };

    int64_t value = 0;
    int32_t timescale = 0;  // units per second; positive in a valid time
    uint32_t flags = 0;

    // value / timescale seconds; the invalid time when the timescale is not positive.
    static constexpr MediaTime Make(int64_t value, int32_t timescale) {
        if (timescale <= 0) return Invalid();
        return MediaTime{value, timescale, kValid};
    }
    static constexpr MediaTime Invalid() { return MediaTime{}; }
    static constexpr MediaTime Zero() { return Make(0, 1); }
    static constexpr MediaTime FromMicroseconds(int64_t us) { return Make(us, 1000000); }

    constexpr bool IsValid() const { return (flags & kValid) != 0 && timescale > 0; }

    // Seconds as a double; NaN for the invalid time.
    constexpr double Seconds() const {
        if (!IsValid()) return std::numeric_limits<double>::quiet_NaN();
        return static_cast<double>(value) / static_cast<double>(timescale);
    }

    // The same time in another timescale, rounded half away from zero. Invalid when this time or
    // the new timescale is invalid, or when the result does not fit 64 bits.
    constexpr MediaTime ConvertScale(int32_t newTimescale) const {
        if (!IsValid() || newTimescale <= 0) return Invalid();
        if (newTimescale == timescale) return *this;
        const __int128 scaled = static_cast<__int128>(value) * newTimescale;
        const __int128 half = timescale / 2;
        __int128 rounded = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
        if (rounded > std::numeric_limits<int64_t>::max() ||
            rounded < std::numeric_limits<int64_t>::min()) {
            return Invalid();
        }
        return Make(static_cast<int64_t>(rounded), newTimescale);
    }

    // Microseconds, rounded; 0 for the invalid time or one that does not fit.
    constexpr int64_t Microseconds() const {
        const MediaTime us = ConvertScale(1000000);
        return us.IsValid() ? us.value : 0;
    }

    // Sum and difference in the larger of the two timescales (exact when one timescale divides
    // the other). Invalid when either side is invalid or the result does not fit.
    friend constexpr MediaTime operator+(const MediaTime& a, const MediaTime& b) {
        return Combine(a, b, false);
    }
    friend constexpr MediaTime operator-(const MediaTime& a, const MediaTime& b) {
        return Combine(a, b, true);
    }

    // Exact ordering of valid times; invalid times are equal to each other and before every
    // valid time.
    friend constexpr std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
        const bool av = a.IsValid();
        const bool bv = b.IsValid();
        if (!av || !bv) return av <=> bv;
        const __int128 left = static_cast<__int128>(a.value) * b.timescale;
        const __int128 right = static_cast<__int128>(b.value) * a.timescale;
        return left <=> right;
    }
    friend constexpr bool operator==(const MediaTime& a, const MediaTime& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }

  private:
    static constexpr MediaTime Combine(const MediaTime& a, const MediaTime& b, bool subtract) {
        if (!a.IsValid() || !b.IsValid()) return Invalid();
        const int32_t scale = a.timescale >= b.timescale ? a.timescale : b.timescale;
        const MediaTime x = a.ConvertScale(scale);
        const MediaTime y = b.ConvertScale(scale);
        if (!x.IsValid() || !y.IsValid()) return Invalid();
        const __int128 sum = subtract ? static_cast<__int128>(x.value) - y.value
                                      : static_cast<__int128>(x.value) + y.value;
        if (sum > std::numeric_limits<int64_t>::max() ||
            sum < std::numeric_limits<int64_t>::min()) {
            return Invalid();
        }
        return Make(static_cast<int64_t>(sum), scale);
    }
};

}  // namespace platform
