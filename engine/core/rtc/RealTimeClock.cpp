/*
 * Serves monotonic time from MonotonicTime and derives both NTP forms from one wall-clock reading
 * per call, split into seconds and a fraction.
 */
#include "engine/core/rtc/RealTimeClock.h"

#include <sys/time.h>

#include "engine/core/rtc/MonotonicTime.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace {

// Seconds and fraction of a time value, with the fraction folded into [−1, 1).
struct SplitTime {
    int64_t seconds;
    double fraction;
};

// Folds at most one second: 1,500,000 microseconds become one extra second and a fraction of 0.5.
SplitTime Split(const TimeVal& tv) {
    SplitTime t{tv.seconds, static_cast<double>(tv.microseconds) / 1000000.0};
    if (t.fraction >= 1.0) {
        t.seconds += 1;
        t.fraction -= 1.0;
    } else if (t.fraction < -1.0) {
        t.seconds -= 1;
        t.fraction += 1.0;
    }
    return t;
}

uint32_t NtpSeconds(int64_t unix_seconds) {
    // The narrowing cast wraps modulo 2^32: Unix second 2085978496 gives 0, the start of the next
    // NTP era.
    return static_cast<uint32_t>(static_cast<uint64_t>(unix_seconds + RealTimeClock::kNtpJan1970));
}

}  // namespace

int64_t RealTimeClock::TimeInMilliseconds() const {
    return TimeMillis();
}
int64_t RealTimeClock::TimeInMicroseconds() const {
    return TimeMicros();
}

uint64_t RealTimeClock::CurrentNtpTime() const {
    const SplitTime t = Split(CurrentTimeVal());
    // Adding 0.5 rounds to the nearest unit; half a second becomes 0x80000000.
    const uint32_t fraction = static_cast<uint32_t>(t.fraction * 4294967296.0 + 0.5);
    return static_cast<uint64_t>(NtpSeconds(t.seconds)) << 32 | fraction;
}

int64_t RealTimeClock::CurrentNtpInMilliseconds() const {
    const SplitTime t = Split(CurrentTimeVal());
    // Rounding may reach 1000, as 0.9996 s does; the addition then carries it into the next
    // second.
    return static_cast<int64_t>(NtpSeconds(t.seconds)) * 1000 +
           static_cast<int64_t>(t.fraction * 1000.0 + 0.5);
}

TimeVal RealTimeClock::CurrentTimeVal() const {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return {static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
}

RealTimeClock* GetRealTimeClock() {
    static ::platform::NoDestructor<RealTimeClock> clock;
    return &clock.get();
}

}  // namespace avbase
